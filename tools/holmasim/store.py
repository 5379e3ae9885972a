"""The simulated HOLMA store: FQDNs and TXT records in SQLite, the five
functions of a transaction, its rules and its errors."""

import re
import sqlite3
import threading

FQDN_TYPES = ("domain", "meta", "alias", "host")
RECORD_TYPES = ("TXT",)
LABEL_CHARS = re.compile(r"^[A-Za-z0-9_-]{1,63}$")


class ApiError(Exception):
    """A failure answered with `status` and the message as the body."""

    def __init__(self, message, status=400):
        super().__init__(message)
        self.status = status


SCHEMA = """
CREATE TABLE IF NOT EXISTS fqdn (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  value TEXT NOT NULL UNIQUE,
  type TEXT NOT NULL,
  description TEXT NOT NULL DEFAULT ''
);
CREATE TABLE IF NOT EXISTS record (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  fqdn TEXT NOT NULL,
  type TEXT NOT NULL,
  data TEXT NOT NULL,
  ttl INTEGER,
  UNIQUE (fqdn, type, data)
);
"""
TTL_ZONE_DEFAULT = 600


def parent_of(value):
    bare = value[:-1] if value.endswith(".") else value
    return bare.split(".", 1)[1] if "." in bare else ""


def idna_of(value):
    try:
        return value.encode("idna").decode("ascii")
    except UnicodeError:
        return value


def check_fqdn(value):
    """Raises ApiError unless `value` is a DNS name this system accepts."""
    if not isinstance(value, str) or value == "":
        raise ApiError("invalid FQDN »%s«: must be a non-empty text" % (value,))
    bare = value[:-1] if value.endswith(".") else value
    labels = bare.split(".")
    for i, label in enumerate(labels):
        if label == "*" and i == 0:
            continue
        try:
            ascii_label = label if label.isascii() else label.encode("idna").decode("ascii")
        except UnicodeError:
            ascii_label = None
        if ascii_label is None or not LABEL_CHARS.match(ascii_label):
            raise ApiError("invalid FQDN »%s«: bad label »%s«" % (value, label))
    if len(idna_of(bare)) > 253:
        raise ApiError("invalid FQDN »%s«: longer than 253 bytes" % (value,))


class Store:
    """The SQLite store. Every method takes the lock; `execute` runs one
    transaction atomically."""

    def __init__(self, path):
        self.lock = threading.Lock()
        self.db = sqlite3.connect(path, check_same_thread=False, isolation_level=None)
        self.db.executescript(SCHEMA)

    # -- result objects

    def fqdn_object(self, row):
        fid, value, ftype, description = row
        bare = value[:-1] if value.endswith(".") else value
        subs = self.db.execute("SELECT COUNT(*) FROM fqdn WHERE value LIKE ? ESCAPE '\\'",
                               ("%." + like_escape(bare),)).fetchone()[0]
        has_rr = self.db.execute("SELECT COUNT(*) FROM record WHERE fqdn = ?",
                                 (value,)).fetchone()[0] > 0
        return {
            "description": description, "gpk": "fqdn-%d" % fid, "has_rr": has_rr,
            "is_dhcp": False, "is_empty_nonterminal": False, "is_host": ftype == "host",
            "is_nonterminal": ftype != "host", "is_own": True,
            "is_wildcard": bare.startswith("*."), "label": bare.split(".", 1)[0],
            "parent_value": parent_of(value), "rad_type": 0,
            "rr_chain_target_bcd_list": [], "rr_chain_target_is_own": False,
            "sub_fqdn_count": subs, "type": ftype, "value": value,
            "value_idna": idna_of(value), "zone": self.zone_of(value),
        }

    def zone_of(self, value):
        """The nearest FQDN of type "domain" at or above `value`."""
        name = value
        while name:
            row = self.db.execute("SELECT type FROM fqdn WHERE value = ?", (name,)).fetchone()
            if row and row[0] == "domain":
                return name
            name = parent_of(name)
        return parent_of(value)

    def record_object(self, row):
        rid, fqdn, rtype, data, ttl = row
        frow = self.db.execute("SELECT type, description FROM fqdn WHERE value = ?",
                               (fqdn,)).fetchone() or ("", "")
        return {
            "data": data, "fqdn": fqdn, "fqdn_description": frow[1], "fqdn_type": frow[0],
            "gpk": "record-%d" % rid, "host_is_nws": False, "is_own": True,
            "target_bcd_list": [], "target_data_unref": data, "target_fqdn": None,
            "target_fqdn_type": None, "target_ipaddr": None,
            "target_is_reverse_unique": False, "target_is_singleton": False,
            "ttl": ttl, "ttl_reset_date": None, "ttl_reset_days": None,
            "ttl_zone_default": TTL_ZONE_DEFAULT, "type": rtype, "zone": self.zone_of(fqdn),
        }

    # -- the five functions; each returns (result, change or None)

    def fqdn_list(self, old):
        params(old, optional={"value": str})
        if "value" in old:
            rows = self.db.execute("SELECT id, value, type, description FROM fqdn "
                                   "WHERE value = ? ORDER BY id", (old["value"],)).fetchall()
        else:
            rows = self.db.execute("SELECT id, value, type, description FROM fqdn "
                                   "ORDER BY id").fetchall()
        return [self.fqdn_object(r) for r in rows], None

    def record_list(self, old):
        params(old, optional={"fqdn_list": list, "type": str, "data": str})
        where, args = [], []
        if "fqdn_list" in old:
            names = old["fqdn_list"]
            if not all(isinstance(n, str) for n in names):
                raise ApiError("parameter »fqdn_list« must be a list of texts")
            where.append("fqdn IN (%s)" % ",".join("?" * len(names)) if names else "0")
            args += names
        for key in ("type", "data"):
            if key in old:
                where.append("%s = ?" % key)
                args.append(old[key])
        sql = "SELECT id, fqdn, type, data, ttl FROM record"
        if where:
            sql += " WHERE " + " AND ".join(where)
        rows = self.db.execute(sql + " ORDER BY id", args).fetchall()
        return [self.record_object(r) for r in rows], None

    def fqdn_create(self, new):
        params(new, required={"value": str, "type": str}, optional={"description": str})
        value, ftype = new["value"], new["type"]
        check_fqdn(value)
        if ftype not in FQDN_TYPES:
            raise ApiError("unknown FQDN type »%s« (known: %s)" % (ftype, ", ".join(FQDN_TYPES)))
        if self.db.execute("SELECT 1 FROM fqdn WHERE value = ?", (value,)).fetchone():
            raise ApiError("FQDN »%s« already exists" % value)
        cur = self.db.execute("INSERT INTO fqdn (value, type, description) VALUES (?, ?, ?)",
                              (value, ftype, new.get("description", "")))
        row = self.db.execute("SELECT id, value, type, description FROM fqdn WHERE id = ?",
                              (cur.lastrowid,)).fetchone()
        return self.fqdn_object(row), None

    def record_create(self, new):
        params(new, required={"fqdn": str, "type": str, "data": str}, optional={"ttl": int})
        fqdn, rtype, data = new["fqdn"], new["type"], new["data"]
        if rtype not in RECORD_TYPES:
            raise ApiError("record type »%s« is not supported" % rtype)
        if data == "":
            raise ApiError("record data must not be empty")
        if not self.db.execute("SELECT 1 FROM fqdn WHERE value = ?", (fqdn,)).fetchone():
            raise ApiError("FQDN »%s« does not exist" % fqdn)
        if self.db.execute("SELECT 1 FROM record WHERE fqdn = ? AND type = ? AND data = ?",
                           (fqdn, rtype, data)).fetchone():
            raise ApiError("record »%s« %s »%s« already exists" % (fqdn, rtype, data))
        cur = self.db.execute("INSERT INTO record (fqdn, type, data, ttl) VALUES (?, ?, ?, ?)",
                              (fqdn, rtype, data, new.get("ttl")))
        row = self.db.execute("SELECT id, fqdn, type, data, ttl FROM record WHERE id = ?",
                              (cur.lastrowid,)).fetchone()
        return self.record_object(row), ("create", fqdn, data)

    def record_delete(self, old):
        params(old, required={"fqdn": str, "type": str, "data": str})
        fqdn, rtype, data = old["fqdn"], old["type"], old["data"]
        row = self.db.execute("SELECT id, fqdn, type, data, ttl FROM record "
                              "WHERE fqdn = ? AND type = ? AND data = ?",
                              (fqdn, rtype, data)).fetchone()
        if not row:
            raise ApiError("record »%s« %s »%s« does not exist" % (fqdn, rtype, data))
        result = self.record_object(row)
        self.db.execute("DELETE FROM record WHERE id = ?", (row[0],))
        return result, ("delete", fqdn, data)

    FUNCTIONS = {
        "dns.fqdn.list": ("old", fqdn_list),
        "dns.record.list": ("old", record_list),
        "dns.fqdn.create": ("new", fqdn_create),
        "dns.record.create": ("new", record_create),
        "dns.record.delete": ("old", record_delete),
    }

    def execute(self, statements, on_change):
        """Runs all statements or none. Returns the result list; raises
        ApiError naming the failing statement."""
        with self.lock:
            self.db.execute("BEGIN IMMEDIATE")
            results, changes = [], []
            try:
                for i, st in enumerate(statements):
                    try:
                        result, change = self.statement(st)
                    except ApiError as e:
                        raise ApiError("statement %d (%s): %s" % (i, st.get("name"), e),
                                       e.status) from None
                    results.append(result)
                    if change:
                        changes.append(change)
                self.db.execute("COMMIT")
            except BaseException:
                self.db.execute("ROLLBACK")
                raise
            for change in changes:
                on_change(*change)
            return results

    def statement(self, st):
        name = st["name"]
        if name not in self.FUNCTIONS:
            raise ApiError("unknown function »%s«" % name)
        which, func = self.FUNCTIONS[name]
        other = "new" if which == "old" else "old"
        if st.get(other):
            raise ApiError("function »%s« takes no »%s« parameters" % (name, other))
        return func(self, st.get(which) or {})

    # -- control

    def snapshot(self):
        with self.lock:
            fqdns = [self.fqdn_object(r) for r in self.db.execute(
                "SELECT id, value, type, description FROM fqdn ORDER BY id").fetchall()]
            records = [self.record_object(r) for r in self.db.execute(
                "SELECT id, fqdn, type, data, ttl FROM record ORDER BY id").fetchall()]
            return {"fqdns": fqdns, "records": records}

    def reset(self):
        with self.lock:
            self.db.execute("DELETE FROM record")
            self.db.execute("DELETE FROM fqdn")

    def seed(self, data):
        """Inserts objects directly, without the API's checks."""
        if not isinstance(data, dict):
            raise ApiError("seed: expected an object")
        with self.lock:
            self.db.execute("BEGIN IMMEDIATE")
            try:
                for f in data.get("fqdns", []):
                    self.db.execute("INSERT INTO fqdn (value, type, description) VALUES (?, ?, ?)",
                                    (f["value"], f.get("type", "domain"),
                                     f.get("description", "")))
                for r in data.get("records", []):
                    self.db.execute("INSERT INTO record (fqdn, type, data, ttl) "
                                    "VALUES (?, ?, ?, ?)",
                                    (r["fqdn"], r.get("type", "TXT"), r["data"], r.get("ttl")))
                self.db.execute("COMMIT")
            except (KeyError, TypeError, sqlite3.Error) as e:
                self.db.execute("ROLLBACK")
                raise ApiError("seed: %s: %s" % (type(e).__name__, e))


def like_escape(text):
    return text.replace("\\", "\\\\").replace("%", "\\%").replace("_", "\\_")


TYPE_NAMES = {str: "a text", list: "a list", int: "an integer", dict: "an object"}


def params(given, required=None, optional=None):
    """Checks a statement's parameter map against the function's keys."""
    required, optional = required or {}, optional or {}
    for key in given:
        if key not in required and key not in optional:
            raise ApiError("unknown parameter »%s«" % key)
    for key in required:
        if key not in given:
            raise ApiError("missing parameter »%s«" % key)
    for key, want in {**required, **optional}.items():
        if key in given:
            value = given[key]
            if not isinstance(value, want) or isinstance(value, bool):
                raise ApiError("parameter »%s« must be %s" % (key, TYPE_NAMES[want]))
