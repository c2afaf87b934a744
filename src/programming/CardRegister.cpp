/*
 * Converts register operations and outcomes to the names the register stores and shows, and back.
 * Each enumeration has one table of value and name pairs, and both directions search that same
 * table, so a name written reads back as the value it came from. The four public functions only
 * pair a table with a template: NameOf goes from value to name, ValueNamed from name to value.
 */
#include "CardRegister.h"

#include <array>
#include <utility>

namespace ruzor {

namespace {

// A new enumerator left out of this table still compiles, but it then has an empty name and no
// text reads back as it. Entries stored under a name stop being recognised if that name is changed
// here.
constexpr std::array OperationNames {
        std::pair {RegisterOperation::opWorking, std::string_view("working")},
        std::pair {RegisterOperation::opProgramming, std::string_view("programming")},
        std::pair {RegisterOperation::opInitNew, std::string_view("init-new")},
        std::pair {RegisterOperation::opInitSystem, std::string_view("init-system")},
        std::pair {RegisterOperation::opD, std::string_view("d")},
        std::pair {RegisterOperation::opRemove, std::string_view("remove")},
        std::pair {RegisterOperation::opPersonalise, std::string_view("personalise")},
        std::pair {RegisterOperation::opLost, std::string_view("lost")},
        std::pair {RegisterOperation::opRelease, std::string_view("release")},
};

constexpr std::array OutcomeNames {
        std::pair {RegisterOutcome::rePending, std::string_view("pending")},
        std::pair {RegisterOutcome::reDone, std::string_view("done")},
        std::pair {RegisterOutcome::reFailed, std::string_view("failed")},
};

template<typename Value, std::size_t Size>
std::string_view NameOf(const std::array<std::pair<Value, std::string_view>, Size> &names,
                        Value value)
{
    for (const auto &[named, name] : names) {
        if (named == value)
            return name;
    }
    // A value the table lacks gives an empty view, not an error.
    return {};
}

template<typename Value, std::size_t Size>
std::optional<Value> ValueNamed(const std::array<std::pair<Value, std::string_view>, Size> &names,
                                std::string_view name)
{
    for (const auto &[value, named] : names) {
        // The match is exact, case included: "Done" is not "done" and gives nullopt.
        if (named == name)
            return value;
    }
    return std::nullopt;
}

} // namespace

std::string_view OperationName(RegisterOperation operation)
{
    return NameOf(OperationNames, operation);
}

std::optional<RegisterOperation> OperationNamed(std::string_view name)
{
    return ValueNamed(OperationNames, name);
}

std::string_view OutcomeName(RegisterOutcome outcome)
{
    return NameOf(OutcomeNames, outcome);
}

std::optional<RegisterOutcome> OutcomeNamed(std::string_view name)
{
    return ValueNamed(OutcomeNames, name);
}

} // namespace ruzor
