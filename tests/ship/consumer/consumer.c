/* A host of Ravelink: calls both exports on the table named by argv[1] and
   prints their results, then the version it was built against. */
#include <stdio.h>

#include <ravelink.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: consumer TABLE\n");
    return 2;
  }
  int32_t sent = TxSendDataFromDbf(RAVELINK_MODE_USB, NULL, argv[1], NULL);
  int32_t got = TxGetDataToDbf(RAVELINK_MODE_USB, NULL, argv[1], NULL);
  RavelinkTransferFn by_pointer = &TxSendDataFromDbf;
  printf("TxSendDataFromDbf -> %d\nTxGetDataToDbf -> %d\nordinals %d %d\npointer %s\n"
         "version %s %ld\n",
         (int)sent, (int)got, RAVELINK_ORDINAL_TX_GET_DATA_TO_DBF,
         RAVELINK_ORDINAL_TX_SEND_DATA_FROM_DBF, by_pointer != NULL ? "ok" : "null",
         RAVELINK_VERSION, (long)RAVELINK_VERNUM);
  return sent == RAVELINK_OK || sent == RAVELINK_FAILED ? 0 : 1;
}
