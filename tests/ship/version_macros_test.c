/* The version macros of the public header against the CMake project's
   version, which CMake passes in as PROJECT_VERSION_TEXT, _MAJOR, _MINOR and
   _PATCH: a header left behind by a version change fails here. */
#include <stdio.h>
#include <string.h>

#include <ravelink.h>

/* RAVELINK_VERNUM must work in #if, where a host compares versions. */
#if !defined(RAVELINK_VERNUM) || RAVELINK_VERNUM < 10000
#error "RAVELINK_VERNUM is missing or below 1.0.0 in #if"
#endif

static int failures = 0;

static void check_number(const char* what, long got, long want) {
  if (got != want) {
    printf("FAIL: %s is %ld, the project's version says %ld\n", what, got, want);
    ++failures;
  }
}

int main(void) {
  char parts[64];
  if (strcmp(RAVELINK_VERSION, PROJECT_VERSION_TEXT) != 0) {
    printf("FAIL: RAVELINK_VERSION is \"%s\", the project's version \"%s\"\n", RAVELINK_VERSION,
           PROJECT_VERSION_TEXT);
    ++failures;
  }
  check_number("RAVELINK_VERSION_MAJOR", RAVELINK_VERSION_MAJOR, PROJECT_VERSION_MAJOR);
  check_number("RAVELINK_VERSION_MINOR", RAVELINK_VERSION_MINOR, PROJECT_VERSION_MINOR);
  check_number("RAVELINK_VERSION_PATCH", RAVELINK_VERSION_PATCH, PROJECT_VERSION_PATCH);
  check_number("RAVELINK_VERNUM", RAVELINK_VERNUM,
               PROJECT_VERSION_MAJOR * 10000L + PROJECT_VERSION_MINOR * 100L + PROJECT_VERSION_PATCH);
  /* Two digits each for MINOR and PATCH in RAVELINK_VERNUM. */
  if (RAVELINK_VERSION_MINOR > 99 || RAVELINK_VERSION_PATCH > 99) {
    printf("FAIL: MINOR and PATCH must stay below 100 for RAVELINK_VERNUM\n");
    ++failures;
  }
  /* The text and the numbers say the same version. */
  snprintf(parts, sizeof parts, "%d.%d.%d", RAVELINK_VERSION_MAJOR, RAVELINK_VERSION_MINOR,
           RAVELINK_VERSION_PATCH);
  if (strcmp(parts, RAVELINK_VERSION) != 0) {
    printf("FAIL: RAVELINK_VERSION \"%s\" is not MAJOR.MINOR.PATCH \"%s\"\n", RAVELINK_VERSION,
           parts);
    ++failures;
  }
  if (failures == 0) printf("ravelink.h carries version %s (%ld)\n", RAVELINK_VERSION,
                            (long)RAVELINK_VERNUM);
  return failures == 0 ? 0 : 1;
}
