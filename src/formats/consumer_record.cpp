// (implementation follows)
#include "formats/consumer_record.h"
