// (implementation follows)
#include "formats/text_rules.h"
