// (implementation follows)
#include "formats/section_names.h"
