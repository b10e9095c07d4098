/* The peer of the table walk benchmark: walks a .dbf table with shapelib's
 * DBF reader, reading every field of every record (DBFReadStringAttribute
 * for character, date and logical fields, DBFReadDoubleAttribute for
 * numeric ones), and prints a checksum so the work cannot be skipped.
 * Usage: table_walk_shapelib TABLE.dbf */
#include <shapefil.h>
#include <stdio.h>
#include <string.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s TABLE.dbf\n", argv[0]);
    return 2;
  }
  DBFHandle dbf = DBFOpen(argv[1], "rb");
  if (!dbf) {
    fprintf(stderr, "cannot open %s\n", argv[1]);
    return 1;
  }
  int records = DBFGetRecordCount(dbf);
  int fields = DBFGetFieldCount(dbf);
  char numeric[256];
  for (int f = 0; f < fields && f < 256; ++f) {
    DBFFieldType t = DBFGetFieldInfo(dbf, f, NULL, NULL, NULL);
    numeric[f] = t == FTDouble || t == FTInteger;
  }
  double sum = 0;
  unsigned long text_bytes = 0;
  int rows = 0;
  for (int r = 0; r < records; ++r) {
    if (DBFIsRecordDeleted(dbf, r)) continue;
    ++rows;
    for (int f = 0; f < fields; ++f) {
      if (numeric[f]) {
        if (!DBFIsAttributeNULL(dbf, r, f)) sum += DBFReadDoubleAttribute(dbf, r, f);
      } else {
        text_bytes += strlen(DBFReadStringAttribute(dbf, r, f));
      }
    }
  }
  DBFClose(dbf);
  printf("rows %d text bytes %lu sum %.2f\n", rows, text_bytes, sum);
  return 0;
}
