// The SQL texts of the dialects (see odbc_dialect.h).
#include "table/odbc/odbc_dialect.h"

#include "table/odbc/table_name.h"

namespace ravelink {
namespace odbc {

std::u16string OdbcDialect::IdentitySelect() const {
  switch (identity) {
    case RowIdentity::kRowid: return rowid;
    case RowIdentity::kCtid: return u"ctid";
    case RowIdentity::kTableCtid: return u"CAST(tableoid AS text)||':'||CAST(ctid AS text)";
    case RowIdentity::kKey: {
      std::u16string list;
      for (const std::u16string& k : key) list += (list.empty() ? u"" : u",") + k;
      return list;
    }
    case RowIdentity::kValues: break;
  }
  return {};
}

std::u16string OdbcDialect::IdentityWhere() const {
  switch (identity) {
    case RowIdentity::kRowid: return rowid + u"=?";
    case RowIdentity::kCtid: return u"ctid=CAST(? AS tid)";
    case RowIdentity::kTableCtid:
      return u"tableoid=CAST(split_part(?,':',1) AS oid) AND "
             u"ctid=CAST(split_part(?,':',2) AS tid)";
    case RowIdentity::kKey:
    case RowIdentity::kValues: break;
  }
  return {};
}

std::u16string OdbcDialect::TieOrder() const {
  switch (identity) {
    case RowIdentity::kRowid: return u"," + rowid;
    case RowIdentity::kCtid: return u",ctid";
    case RowIdentity::kTableCtid: return u",tableoid,ctid";
    case RowIdentity::kKey: return u"," + IdentitySelect();
    case RowIdentity::kValues: break;
  }
  return {};
}

Dbms DbmsOf(const std::u16string& name) {
  auto starts = [&](const std::u16string& prefix) {
    return name.size() >= prefix.size() &&
           SameNameIgnoringCase(name.substr(0, prefix.size()), prefix);
  };
  if (starts(u"SQLite")) return Dbms::kSqlite;
  if (starts(u"PostgreSQL")) return Dbms::kPostgres;
  if (starts(u"MySQL") || starts(u"MariaDB")) return Dbms::kMySql;
  return Dbms::kGeneric;
}

std::u16string SqliteRowidName(const std::vector<std::u16string>& columns) {
  for (const char16_t* name : {u"rowid", u"_rowid_", u"oid"}) {
    bool used = false;
    for (const std::u16string& c : columns) used = used || SameNameIgnoringCase(c, name);
    if (!used) return name;
  }
  return {};
}

}  // namespace odbc
}  // namespace ravelink
