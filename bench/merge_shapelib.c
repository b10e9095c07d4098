/* The peer of the merge benchmark: writes the same ten result fields of
 * every table row with shapelib's DBF writer (DBFWriteStringAttribute for
 * MR_STATUS, EXCP_TYPE, THIS_YMD and ACT_MODE, DBFWriteDoubleAttribute for
 * CARD_PQ, AUTO_READ, SETTLE_PQ, THIS_PQ, THIS_AMT and THIS_READ), taking the
 * values from the handheld's records in step with the rows the way the
 * merge does, so both leave the same table.
 * Usage: merge_shapelib TABLE.dbf KDATA */
#include <shapefil.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Size in bytes of one handheld record; the literal offsets into rec below all lie inside it. */
#define RECORD 619

/* Copies a fixed-width field up to its first NUL, or all extent bytes if it has none, and
   terminates it. So out needs extent + 1 bytes; the widest field read here is 42, into text[64]. */
static void field_text(const unsigned char* rec, int offset, int extent, char* out) {
  int n = 0;
  while (n < extent && rec[offset + n] != 0) ++n;
  memcpy(out, rec + offset, (size_t)n);
  out[n] = 0;
}

/* Trims in place: the end is cut by writing a terminator, the start by returning a pointer further
   into s. The argument must therefore be a writable copy. */
static const char* trim(char* s) {
  char* end = s + strlen(s);
  while (*s && strchr(" \t\n\v\f\r", *s)) ++s;
  while (end > s && strchr(" \t\n\v\f\r", end[-1])) --end;
  *end = 0;
  return s;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s TABLE.dbf KDATA\n", argv[0]);
    return 2;
  }
  FILE* f = fopen(argv[2], "rb");
  if (!f) return 1;
  fseek(f, 0, SEEK_END);
  long size = ftell(f);
  fseek(f, 0, SEEK_SET);
  /* The extra byte keeps an empty file from asking for malloc(0), which may return NULL and would
     look like a failure. */
  unsigned char* block = malloc((size_t)size + 1);
  if (!block || fread(block, 1, (size_t)size, f) != (size_t)size) return 1;
  fclose(f);
  /* Whole records only: 1300 bytes give 2, and the last 62 are ignored. */
  long count = size / RECORD;

  DBFHandle dbf = DBFOpen(argv[1], "rb+");
  if (!dbf) {
    fprintf(stderr, "cannot open %s\n", argv[1]);
    return 1;
  }
  int cons = DBFGetFieldIndex(dbf, "CONS_NO"), type = DBFGetFieldIndex(dbf, "READ_TYPE");
  int mr = DBFGetFieldIndex(dbf, "MR_STATUS"), ex = DBFGetFieldIndex(dbf, "EXCP_TYPE");
  int ymd = DBFGetFieldIndex(dbf, "THIS_YMD"), card = DBFGetFieldIndex(dbf, "CARD_PQ");
  int act = DBFGetFieldIndex(dbf, "ACT_MODE"), autor = DBFGetFieldIndex(dbf, "AUTO_READ");
  int settle = DBFGetFieldIndex(dbf, "SETTLE_PQ"), pq = DBFGetFieldIndex(dbf, "THIS_PQ");
  int amt = DBFGetFieldIndex(dbf, "THIS_AMT"), read = DBFGetFieldIndex(dbf, "THIS_READ");
  static const int codes[6] = {11, 13, 14, 15, 21, 31};
  int rows = DBFGetRecordCount(dbf), r = 0, written = 0;
  char key[32], row_key[256], text[64];
  for (long i = 0; i < count; ++i) {
    const unsigned char* rec = block + i * RECORD;
    field_text(rec, 0, 17, key);
    /* r carries on from record to record, so each row is passed once. Rows A, A, B with records A,
       B: the first record takes two rows, stops at B, and the second starts there. This needs the
       records in the order of the table's row groups. */
    while (r < rows) {
      if (DBFIsRecordDeleted(dbf, r)) { ++r; continue; }
      strncpy(row_key, DBFReadStringAttribute(dbf, r, cons), sizeof row_key - 1);
      row_key[sizeof row_key - 1] = 0;
      if (strcmp(trim(row_key), key) != 0) break;
      /* A record with a zero here writes nothing, yet its rows are still stepped over so the next
         record lines up. */
      if (rec[562]) {
        field_text(rec, 202, 3, text); DBFWriteStringAttribute(dbf, r, mr, text);
        field_text(rec, 205, 3, text); DBFWriteStringAttribute(dbf, r, ex, text);
        /* Seven binary bytes, century first: 20, 26, 12, 5, 9, 7, 0 becomes "2026-12-05 09:07:00". */
        const signed char* y = (const signed char*)rec + 225;
        snprintf(text, sizeof text, "%02d%02d-%02d-%02d %02d:%02d:%02d", y[0], y[1], y[2], y[3],
                 y[4], y[5], y[6]);
        DBFWriteStringAttribute(dbf, r, ymd, text);
        field_text(rec, 413, 13, text); DBFWriteDoubleAttribute(dbf, r, card, atoi(text));
        field_text(rec, 427, 9, text); DBFWriteStringAttribute(dbf, r, act, text);
        field_text(rec, 436, 42, text); DBFWriteDoubleAttribute(dbf, r, autor, atoi(text));
        field_text(rec, 189, 13, text); DBFWriteDoubleAttribute(dbf, r, settle, atoi(text));
        field_text(rec, 176, 13, text); DBFWriteDoubleAttribute(dbf, r, pq, atoi(text));
        field_text(rec, 305, 13, text); DBFWriteDoubleAttribute(dbf, r, amt, atof(text));
        int code = atoi(DBFReadStringAttribute(dbf, r, type));
        for (int t = 0; t < 6; ++t) {
          if (code == codes[t]) {
            /* The position in codes picks the reading: code 14 is t = 2, so offset 136. A row with
               an unlisted code keeps its old reading. */
            field_text(rec, 116 + 10 * t, 10, text);
            DBFWriteDoubleAttribute(dbf, r, read, atof(text));
          }
        }
        ++written;
      }
      ++r;
    }
  }
  DBFClose(dbf);
  free(block);
  printf("rows written %d\n", written);
  return 0;
}
