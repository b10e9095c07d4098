/* The floor of reading a table through an ODBC driver: queries run in turn
 * on one connection, every result column bound (SQLBindCol) into row
 * arrays, fetched to the end and nothing else done with the values. Texts
 * are bound as wide characters (256 units) or as bytes, numbers (columns the
 * driver describes as numeric) as doubles or as text.
 * Usage: odbc_fetch_floor CONNECT SELECT [SELECT...] [--text wchar|char]
 *          [--numbers double|char] [--rows N] [--passes N] [--blocks N]
 * Prints the rows each query fetched (at most N blocks of them when given);
 * --passes repeats the list. The data source comes from the usual
 * driver manager settings (ODBCSYSINI, ODBCINI). */
#include <sql.h>
#include <sqlext.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void die(SQLSMALLINT type, SQLHANDLE h, const char* what) {
  SQLCHAR state[6] = {0}, text[512] = {0};
  SQLINTEGER native = 0;
  SQLSMALLINT n = 0;
  fprintf(stderr, "%s\n", what);
  for (SQLSMALLINT i = 1; SQL_SUCCEEDED(SQLGetDiagRec(type, h, i, state, &native, text,
                                                      sizeof text, &n)); ++i)
    fprintf(stderr, "  %s %s\n", state, text);
  exit(1);
}

#define CHECK(r, type, h, what) \
  do {                          \
    if (!SQL_SUCCEEDED(r)) die(type, h, what); \
  } while (0)

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr,
            "usage: %s CONNECT SELECT [SELECT...] [--text wchar|char] [--numbers double|char] "
            "[--rows N] [--passes N] [--blocks N]\n",
            argv[0]);
    return 2;
  }
  int wide = 1, doubles = 1, passes = 1;
  long blocks = -1;
  SQLULEN rows = 256;
  const char* queries[16];
  int query_count = 0;
  for (int i = 2; i < argc; ++i) {
    if (argv[i][0] == '-' && argv[i][1] == '-') {
      ++i;
      continue;
    }
    if (query_count < 16) queries[query_count++] = argv[i];
  }
  for (int i = 2; i + 1 < argc; ++i) {
    if (argv[i][0] != '-' || argv[i][1] != '-') continue;
    if (!strcmp(argv[i], "--text")) wide = !strcmp(argv[i + 1], "wchar");
    else if (!strcmp(argv[i], "--numbers")) doubles = !strcmp(argv[i + 1], "double");
    else if (!strcmp(argv[i], "--rows")) rows = (SQLULEN)atol(argv[i + 1]);
    else if (!strcmp(argv[i], "--passes")) passes = atoi(argv[i + 1]);
    else if (!strcmp(argv[i], "--blocks")) blocks = atol(argv[i + 1]);
  }
  SQLHANDLE env, dbc, stmt;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
  SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
  CHECK(SQLDriverConnect(dbc, NULL, (SQLCHAR*)argv[1], SQL_NTS, NULL, 0, NULL,
                         SQL_DRIVER_NOPROMPT),
        SQL_HANDLE_DBC, dbc, "connect");
  SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0);
  for (int pass = 0; pass < passes * query_count; ++pass) {
    const char* query = queries[pass % query_count];
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
    SQLUSMALLINT* status = calloc(rows, sizeof *status);
    SQLULEN fetched = 0;
    SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)rows, 0);
    SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, status, 0);
    SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
    CHECK(SQLExecDirect(stmt, (SQLCHAR*)query, SQL_NTS), SQL_HANDLE_STMT, stmt, "query");
    SQLSMALLINT columns = 0;
    SQLNumResultCols(stmt, &columns);
    void** buffers = calloc((size_t)columns, sizeof *buffers);
    SQLLEN** lengths = calloc((size_t)columns, sizeof *lengths);
    for (SQLUSMALLINT c = 1; c <= columns; ++c) {
      SQLCHAR name[128];
      SQLSMALLINT name_length = 0, type = 0, decimals = 0, nullable = 0;
      SQLULEN size = 0;
      SQLDescribeCol(stmt, c, name, sizeof name, &name_length, &type, &size, &decimals,
                     &nullable);
      int number = type == SQL_NUMERIC || type == SQL_DECIMAL || type == SQL_DOUBLE ||
                   type == SQL_FLOAT || type == SQL_REAL || type == SQL_INTEGER ||
                   type == SQL_SMALLINT || type == SQL_BIGINT;
      SQLSMALLINT target;
      SQLLEN width;
      if (number && doubles) {
        target = SQL_C_DOUBLE;
        width = sizeof(double);
      } else if (wide && !number) {
        target = SQL_C_WCHAR;
        width = 256 * 2;
      } else {
        target = SQL_C_CHAR;
        width = number ? 48 : 256;
      }
      buffers[c - 1] = calloc(rows, (size_t)width);
      lengths[c - 1] = calloc(rows, sizeof(SQLLEN));
      CHECK(SQLBindCol(stmt, c, target, buffers[c - 1], width, lengths[c - 1]),
            SQL_HANDLE_STMT, stmt, "bind");
    }
    unsigned long total = 0;
    for (long b = 0; blocks < 0 || b < blocks; ++b) {
      SQLRETURN r = SQLFetch(stmt);
      if (r == SQL_NO_DATA) break;
      CHECK(r, SQL_HANDLE_STMT, stmt, "fetch");
      total += fetched;
    }
    printf("%lu\n", total);
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    for (SQLSMALLINT c = 0; c < columns; ++c) {
      free(buffers[c]);
      free(lengths[c]);
    }
    free(buffers);
    free(lengths);
    free(status);
  }
  SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK);
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  return 0;
}
