#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace ruzor {

// The two databases the register lives in; their SQL differs in places.
enum class RegisterEngine : std::uint8_t {
    enSqlite,
    enPostgres,
};

// One step of the schema: the statements, each run on its own (the SQLite driver runs only the
// first statement of a text), that take the schema from the version before it to its own.
using SchemaStep = std::span<const std::string_view>;

// The steps in order: step i takes the schema from version i to version i + 1. A step, once
// released, never changes: a later change is a step of its own.
[[nodiscard]] std::span<const SchemaStep> SchemaSteps(RegisterEngine engine);

} // namespace ruzor
