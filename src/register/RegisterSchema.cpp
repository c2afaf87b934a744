#include "RegisterSchema.h"

#include "SqlRegister.h"

#include <array>

namespace ruzor {

namespace {

// Version 1: the entries. They are only ever appended: the database itself refuses to delete
// one, and lets an update do nothing but settle a pending entry as done or failed, once, with
// the detail of its outcome.
constexpr std::array SqliteVersion1 {
        std::string_view(R"(CREATE TABLE entries (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    time TEXT NOT NULL,
    station TEXT NOT NULL,
    operator TEXT NOT NULL,
    uid TEXT,
    operation TEXT NOT NULL CHECK (operation IN ('working', 'programming', 'init-new',
        'init-system', 'd', 'remove', 'personalise', 'lost')),
    facility INTEGER,
    code INTEGER,
    mask TEXT,
    outcome TEXT NOT NULL CHECK (outcome IN ('pending', 'done', 'failed')),
    detail TEXT NOT NULL DEFAULT ''
))"),
        std::string_view("CREATE INDEX entries_uid ON entries (uid)"),
        std::string_view("CREATE INDEX entries_number ON entries (facility, code)"),
        std::string_view(R"(CREATE TRIGGER entries_never_deleted BEFORE DELETE ON entries
BEGIN
    SELECT RAISE(ABORT, 'register entries are never deleted');
END)"),
        std::string_view(R"(CREATE TRIGGER entries_settled_once BEFORE UPDATE ON entries
WHEN NOT (OLD.outcome = 'pending' AND NEW.outcome IN ('done', 'failed')
    AND NEW.id IS OLD.id AND NEW.time IS OLD.time AND NEW.station IS OLD.station
    AND NEW.operator IS OLD.operator AND NEW.uid IS OLD.uid AND NEW.operation IS OLD.operation
    AND NEW.facility IS OLD.facility AND NEW.code IS OLD.code AND NEW.mask IS OLD.mask)
BEGIN
    SELECT RAISE(ABORT, 'a register entry is only settled, once');
END)"),
};

constexpr std::array PostgresVersion1 {
        std::string_view(R"(CREATE TABLE entries (
    id BIGSERIAL PRIMARY KEY,
    time TEXT NOT NULL,
    station TEXT NOT NULL,
    operator TEXT NOT NULL,
    uid TEXT,
    operation TEXT NOT NULL CHECK (operation IN ('working', 'programming', 'init-new',
        'init-system', 'd', 'remove', 'personalise', 'lost')),
    facility INTEGER,
    code INTEGER,
    mask TEXT,
    outcome TEXT NOT NULL CHECK (outcome IN ('pending', 'done', 'failed')),
    detail TEXT NOT NULL DEFAULT ''
))"),
        std::string_view("CREATE INDEX entries_uid ON entries (uid)"),
        std::string_view("CREATE INDEX entries_number ON entries (facility, code)"),
        std::string_view(R"(CREATE FUNCTION entries_refuse_deletion() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
    RAISE EXCEPTION 'register entries are never deleted';
END
$$)"),
        std::string_view(R"(CREATE TRIGGER entries_never_deleted BEFORE DELETE ON entries
FOR EACH ROW EXECUTE FUNCTION entries_refuse_deletion())"),
        std::string_view(R"(CREATE TRIGGER entries_never_truncated BEFORE TRUNCATE ON entries
FOR EACH STATEMENT EXECUTE FUNCTION entries_refuse_deletion())"),
        std::string_view(R"(CREATE FUNCTION entries_check_settlement() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
    IF NOT (OLD.outcome = 'pending' AND NEW.outcome IN ('done', 'failed')
            AND (NEW.id, NEW.time, NEW.station, NEW.operator, NEW.uid, NEW.operation,
                 NEW.facility, NEW.code, NEW.mask)
                IS NOT DISTINCT FROM (OLD.id, OLD.time, OLD.station, OLD.operator, OLD.uid,
                                      OLD.operation, OLD.facility, OLD.code, OLD.mask)) THEN
        RAISE EXCEPTION 'a register entry is only settled, once';
    END IF;
    RETURN NEW;
END
$$)"),
        std::string_view(R"(CREATE TRIGGER entries_settled_once BEFORE UPDATE ON entries
FOR EACH ROW EXECUTE FUNCTION entries_check_settlement())"),
};

// Version 2: each entry names the run that wrote it, a number of its own for every connection of
// a program to the register, so that an entry still open in a running program is told from one
// that a program left behind when it ended. Entries written before have none: their programs have
// ended.
constexpr std::array SqliteVersion2 {
        std::string_view("ALTER TABLE entries ADD COLUMN run INTEGER"),
};
constexpr std::array PostgresVersion2 {
        std::string_view("ALTER TABLE entries ADD COLUMN run BIGINT"),
};

// Version 3: entries are found by their time, so that a listing from a day on reads only the
// entries since then.
constexpr std::array Version3 {
        std::string_view("CREATE INDEX entries_time ON entries (time)"),
};

// Version 4: the journal. Every change of the register is a row of its own, chained to the row
// before by a hash (Journal.h); the database refuses to change or delete a row. The register
// names itself by an identity of its own, made once, by which a station knows a register that
// was swapped for another. The rows of the entries before are chained by the program when it
// takes the register up (TSqlRegister's migration).
constexpr std::array SqliteVersion4 {
        // An entry may free a number on purpose: SQLite changes a table's checks only by making
        // the table again, its indexes and triggers with it.
        std::string_view(R"(CREATE TABLE entries_v4 (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    time TEXT NOT NULL,
    station TEXT NOT NULL,
    operator TEXT NOT NULL,
    uid TEXT,
    operation TEXT NOT NULL CHECK (operation IN ('working', 'programming', 'init-new',
        'init-system', 'd', 'remove', 'personalise', 'lost', 'release')),
    facility INTEGER,
    code INTEGER,
    mask TEXT,
    outcome TEXT NOT NULL CHECK (outcome IN ('pending', 'done', 'failed')),
    detail TEXT NOT NULL DEFAULT '',
    run INTEGER
))"),
        std::string_view("INSERT INTO entries_v4 (id, time, station, operator, uid, operation, "
                         "facility, code, mask, outcome, detail, run) SELECT id, time, station, "
                         "operator, uid, operation, facility, code, mask, outcome, detail, run "
                         "FROM entries ORDER BY id"),
        std::string_view("DROP TABLE entries"),
        std::string_view("ALTER TABLE entries_v4 RENAME TO entries"),
        std::string_view("CREATE INDEX entries_uid ON entries (uid)"),
        std::string_view("CREATE INDEX entries_number ON entries (facility, code)"),
        std::string_view("CREATE INDEX entries_time ON entries (time)"),
        SqliteVersion1[3],
        SqliteVersion1[4],
        std::string_view("CREATE TABLE register_identity (identity TEXT NOT NULL)"),
        std::string_view(R"(CREATE TABLE journal (
    seq INTEGER PRIMARY KEY,
    changed_at TEXT NOT NULL,
    changed_by TEXT NOT NULL,
    entry INTEGER NOT NULL,
    kind TEXT NOT NULL CHECK (kind IN ('open', 'settle')),
    time TEXT,
    station TEXT,
    operator TEXT,
    uid TEXT,
    operation TEXT,
    facility INTEGER,
    code INTEGER,
    mask TEXT,
    outcome TEXT NOT NULL,
    detail TEXT NOT NULL,
    prev TEXT NOT NULL UNIQUE,
    hash TEXT NOT NULL
))"),
        std::string_view("CREATE UNIQUE INDEX journal_change ON journal (entry, kind)"),
        std::string_view(R"(CREATE TRIGGER journal_never_deleted BEFORE DELETE ON journal
BEGIN
    SELECT RAISE(ABORT, 'the register''s journal is never changed');
END)"),
        std::string_view(R"(CREATE TRIGGER journal_never_updated BEFORE UPDATE ON journal
BEGIN
    SELECT RAISE(ABORT, 'the register''s journal is never changed');
END)"),
        std::string_view(R"(CREATE TRIGGER register_identity_kept BEFORE DELETE ON register_identity
BEGIN
    SELECT RAISE(ABORT, 'the register''s identity is never changed');
END)"),
};

// On a server the server writes the journal itself: a trigger appends the row of every entry
// appended or settled, under a lock that orders the stations, with the server's time and the
// login's session_user, which it also puts into the entry in place of what a station sent. A
// station settles through a function, so that the stations' role needs no right to update.
constexpr std::array PostgresVersion4 {
        std::string_view("ALTER TABLE entries DROP CONSTRAINT entries_operation_check"),
        std::string_view(R"(ALTER TABLE entries ADD CONSTRAINT entries_operation_check
CHECK (operation IN ('working', 'programming', 'init-new', 'init-system', 'd', 'remove',
    'personalise', 'lost', 'release')))"),
        std::string_view("CREATE TABLE register_identity (identity TEXT NOT NULL)"),
        std::string_view(R"(CREATE TABLE journal (
    seq BIGINT PRIMARY KEY,
    changed_at TEXT NOT NULL,
    changed_by TEXT NOT NULL,
    entry BIGINT NOT NULL,
    kind TEXT NOT NULL CHECK (kind IN ('open', 'settle')),
    time TEXT,
    station TEXT,
    operator TEXT,
    uid TEXT,
    operation TEXT,
    facility INTEGER,
    code INTEGER,
    mask TEXT,
    outcome TEXT NOT NULL,
    detail TEXT NOT NULL,
    prev TEXT NOT NULL UNIQUE,
    hash TEXT NOT NULL
))"),
        std::string_view("CREATE UNIQUE INDEX journal_change ON journal (entry, kind)"),
        std::string_view(R"(CREATE FUNCTION journal_refuse_change() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
    RAISE EXCEPTION 'the register''s journal is never changed';
END
$$)"),
        std::string_view(R"(CREATE TRIGGER journal_never_changed BEFORE UPDATE OR DELETE ON journal
FOR EACH ROW EXECUTE FUNCTION journal_refuse_change())"),
        std::string_view(R"(CREATE TRIGGER journal_never_truncated BEFORE TRUNCATE ON journal
FOR EACH STATEMENT EXECUTE FUNCTION journal_refuse_change())"),
        std::string_view(R"(CREATE TRIGGER register_identity_kept
BEFORE UPDATE OR DELETE ON register_identity
FOR EACH ROW EXECUTE FUNCTION journal_refuse_change())"),
        std::string_view(R"(CREATE FUNCTION journal_field(value TEXT) RETURNS TEXT
LANGUAGE sql IMMUTABLE AS $$
    SELECT '|' || CASE WHEN value IS NULL THEN '-'
                  ELSE octet_length(convert_to(value, 'UTF8'))::text || ':' || value END
$$)"),
        std::string_view(R"(CREATE FUNCTION journal_row_hash(j journal) RETURNS TEXT
LANGUAGE sql IMMUTABLE SET search_path FROM CURRENT AS $$
    SELECT encode(sha256(convert_to('ruzor-journal-1' || journal_field(j.seq::text)
        || journal_field(j.changed_at) || journal_field(j.changed_by)
        || journal_field(j.entry::text) || journal_field(j.kind) || journal_field(j.time)
        || journal_field(j.station) || journal_field(j.operator) || journal_field(j.uid)
        || journal_field(j.operation) || journal_field(j.facility::text)
        || journal_field(j.code::text) || journal_field(j.mask) || journal_field(j.outcome)
        || journal_field(j.detail) || journal_field(j.prev), 'UTF8')), 'hex')
$$)"),
        std::string_view(R"(CREATE FUNCTION register_now() RETURNS TEXT
LANGUAGE sql STABLE AS $$
    SELECT to_char(now() AT TIME ZONE 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"')
$$)"),
        std::string_view(R"(CREATE FUNCTION entries_filled_by_server() RETURNS trigger
LANGUAGE plpgsql SET search_path FROM CURRENT AS $$
BEGIN
    NEW.time := register_now();
    NEW.operator := session_user;
    RETURN NEW;
END
$$)"),
        std::string_view(R"(CREATE TRIGGER entries_filled_by_server BEFORE INSERT ON entries
FOR EACH ROW EXECUTE FUNCTION entries_filled_by_server())"),
        std::string_view(R"(CREATE FUNCTION journal_append() RETURNS trigger
LANGUAGE plpgsql SECURITY DEFINER SET search_path FROM CURRENT AS $$
DECLARE
    j journal;
    head_seq BIGINT;
    head_hash TEXT;
BEGIN
    PERFORM pg_advisory_xact_lock(353619300170);
    SELECT seq, hash INTO head_seq, head_hash FROM journal ORDER BY seq DESC LIMIT 1;
    j.seq := coalesce(head_seq, 0) + 1;
    j.prev := coalesce(head_hash, repeat('0', 64));
    j.changed_at := register_now();
    j.changed_by := session_user;
    j.entry := NEW.id;
    IF TG_OP = 'INSERT' THEN
        j.kind := 'open';
        j.time := NEW.time;
        j.station := NEW.station;
        j.operator := NEW.operator;
        j.uid := NEW.uid;
        j.operation := NEW.operation;
        j.facility := NEW.facility;
        j.code := NEW.code;
        j.mask := NEW.mask;
    ELSE
        j.kind := 'settle';
    END IF;
    j.outcome := NEW.outcome;
    j.detail := NEW.detail;
    j.hash := journal_row_hash(j);
    INSERT INTO journal SELECT j.*;
    RETURN NULL;
END
$$)"),
        std::string_view(R"(CREATE TRIGGER entries_journalled AFTER INSERT OR UPDATE ON entries
FOR EACH ROW EXECUTE FUNCTION journal_append())"),
        std::string_view(
                R"(CREATE FUNCTION settle_entry(entry_id BIGINT, new_outcome TEXT, given TEXT)
RETURNS BIGINT LANGUAGE plpgsql SECURITY DEFINER SET search_path FROM CURRENT AS $$
DECLARE
    changed BIGINT;
BEGIN
    IF new_outcome = 'done' THEN
        UPDATE entries SET outcome = 'done', detail = CASE WHEN given = '' THEN detail
            WHEN detail = '' THEN given ELSE detail || '; ' || given END
        WHERE id = entry_id AND outcome = 'pending';
    ELSIF new_outcome = 'failed' THEN
        UPDATE entries SET outcome = 'failed', detail = given
        WHERE id = entry_id AND outcome = 'pending';
    ELSE
        RAISE EXCEPTION 'an entry is settled as done or failed';
    END IF;
    GET DIAGNOSTICS changed = ROW_COUNT;
    RETURN changed;
END
$$)"),
        // The functions that run as the owner look in the register's schema first and in the
        // session's temporary tables last: a station's temporary table named as the register's
        // would otherwise stand in for it, and a trigger on that table would run as the owner.
        std::string_view(R"(DO $$
DECLARE
    home TEXT := (SELECT relnamespace::regnamespace::text FROM pg_class
                  WHERE oid = 'entries'::regclass);
BEGIN
    EXECUTE format('ALTER FUNCTION journal_append() SET search_path = %s, pg_temp', home);
    EXECUTE format('ALTER FUNCTION settle_entry(BIGINT, TEXT, TEXT) SET search_path = %s, pg_temp',
                   home);
END
$$)"),
        std::string_view("REVOKE ALL ON FUNCTION settle_entry(BIGINT, TEXT, TEXT) FROM PUBLIC"),
        std::string_view("REVOKE ALL ON FUNCTION journal_append() FROM PUBLIC"),
};

constexpr std::array SqliteSteps {SchemaStep(SqliteVersion1), SchemaStep(SqliteVersion2),
                                  SchemaStep(Version3), SchemaStep(SqliteVersion4)};
constexpr std::array PostgresSteps {SchemaStep(PostgresVersion1), SchemaStep(PostgresVersion2),
                                    SchemaStep(Version3), SchemaStep(PostgresVersion4)};
static_assert(SqliteSteps.size() == TSqlRegister::SchemaVersion);
static_assert(PostgresSteps.size() == TSqlRegister::SchemaVersion);

} // namespace

std::span<const SchemaStep> SchemaSteps(RegisterEngine engine)
{
    if (engine == RegisterEngine::enPostgres)
        return PostgresSteps;
    return SqliteSteps;
}

} // namespace ruzor
