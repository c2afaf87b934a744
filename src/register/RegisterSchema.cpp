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

constexpr std::array SqliteSteps {SchemaStep(SqliteVersion1), SchemaStep(SqliteVersion2),
                                  SchemaStep(Version3)};
constexpr std::array PostgresSteps {SchemaStep(PostgresVersion1), SchemaStep(PostgresVersion2),
                                    SchemaStep(Version3)};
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
