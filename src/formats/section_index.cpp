// (implementation follows)
#include "formats/section_index.h"
