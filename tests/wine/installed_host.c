/* A Windows host built only from an installed Ravelink: ravelink.h and the
   import library. It calls an export once through the import library and
   once through LoadLibraryA + GetProcAddress on a path it is given, so the
   DLLs can sit in a folder other than the host's.

     installed_host [set NAME VALUE]... linked send|get MODE TABLE
     installed_host [set NAME VALUE]... loaded DLL_PATH send|get MODE TABLE

   "set" sets a variable with SetEnvironmentVariableA just before the call,
   as a GUI host sets Ravelink's settings for itself.

   Prints "result N". Exit status 0 when the call was made. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include <ravelink.h>

static int Report(int32_t result) {
  printf("result %d\n", (int)result);
  fflush(stdout);
  return 0;
}

int main(int argc, char** argv) {
  while (argc >= 4 && strcmp(argv[1], "set") == 0) {
    if (!SetEnvironmentVariableA(argv[2], argv[3])) return 1;
    argc -= 3;
    argv += 3;
  }
  if (argc == 5 && strcmp(argv[1], "linked") == 0) {
    int32_t mode = (int32_t)strtol(argv[3], NULL, 10);
    if (strcmp(argv[2], "send") == 0) return Report(TxSendDataFromDbf(mode, NULL, argv[4], NULL));
    return Report(TxGetDataToDbf(mode, NULL, argv[4], NULL));
  }
  if (argc == 6 && strcmp(argv[1], "loaded") == 0) {
    HMODULE dll = LoadLibraryA(argv[2]);
    if (dll == NULL) {
      printf("LoadLibraryA(%s) failed: error %lu\n", argv[2], (unsigned long)GetLastError());
      return 1;
    }
    int send = strcmp(argv[3], "send") == 0;
    /* By ordinal, as the header numbers them. */
    WORD ordinal = send ? RAVELINK_ORDINAL_TX_SEND_DATA_FROM_DBF
                        : RAVELINK_ORDINAL_TX_GET_DATA_TO_DBF;
    RavelinkTransferFn call =
        (RavelinkTransferFn)(void (*)(void))GetProcAddress(dll, MAKEINTRESOURCEA(ordinal));
    if (call == NULL) {
      printf("no export with ordinal %u\n", (unsigned)ordinal);
      return 1;
    }
    int status = Report(call((int32_t)strtol(argv[4], NULL, 10), NULL, argv[5], NULL));
    FreeLibrary(dll);
    return status;
  }
  fprintf(stderr, "usage: installed_host [set NAME VALUE]... linked send|get MODE TABLE\n"
                  "       installed_host [set NAME VALUE]... loaded DLL_PATH send|get MODE TABLE\n");
  return 2;
}
