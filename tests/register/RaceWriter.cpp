// One of several processes writing to one register at once: it waits for a line on its input,
// then opens a working entry for each code of the facility in turn with a card of its own, never
// reissuing, and settles each one it got as done. It prints how many it got and how many were
// held already.
//   register_race_writer sqlite PATH UID-PREFIX COUNT FACILITY
//   register_race_writer postgresql HOST PORT USER DATABASE UID-PREFIX COUNT FACILITY

#include "SqlRegister.h"

#include <QString>

#include <cstdio>
#include <iostream>
#include <string>

int main(int argc, char **argv)
{
    using namespace ruzor;
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    RegisterLocation location;
    std::size_t next = 0;
    if (arguments.size() == 5 && arguments[0] == "sqlite") {
        location.Path = QString::fromStdString(arguments[1]);
        next = 2;
    } else if (arguments.size() == 8 && arguments[0] == "postgresql") {
        location.Server = PostgresServer {QString::fromStdString(arguments[3]),
                                          QString::fromStdString(arguments[1]),
                                          std::stoi(arguments[2]),
                                          QString::fromStdString(arguments[4]),
                                          {},
                                          {}};
        next = 5;
    } else {
        std::cerr << "usage: register_race_writer sqlite PATH UID-PREFIX COUNT FACILITY\n"
                     "       register_race_writer postgresql HOST PORT USER DATABASE UID-PREFIX "
                     "COUNT FACILITY\n";
        return 2;
    }
    const std::string prefix = arguments[next];
    const int count = std::stoi(arguments[next + 1]);
    const int facility = std::stoi(arguments[next + 2]);

    TSqlRegister cardRegister(location);
    // Opened before the start, so that the race is for the numbers and not for the schema.
    if (const PendingEntries pending = cardRegister.PendingOf(prefix); !pending.Problem.empty()) {
        std::cerr << pending.Problem << '\n';
        return 1;
    }
    std::cout << "ready" << std::endl;
    std::string go;
    std::getline(std::cin, go);

    int opened = 0;
    int held = 0;
    for (int code = 1; code <= count; ++code) {
        char uid[16];
        std::snprintf(uid, sizeof(uid), "%s%04X", prefix.c_str(), code);
        const OpenedEntry entry =
                cardRegister.Open({uid, RegisterOperation::opWorking,
                                   CardNumber {facility, static_cast<std::uint16_t>(code), "FF"}},
                                  false);
        if (entry.Id) {
            if (const std::string problem =
                        cardRegister.Settle(*entry.Id, RegisterOutcome::reDone, {});
                !problem.empty()) {
                std::cerr << problem << '\n';
                return 1;
            }
            ++opened;
        } else if (entry.HeldBy) {
            ++held;
        } else {
            std::cerr << entry.Problem << '\n';
            return 1;
        }
    }
    std::cout << opened << ' ' << held << std::endl;
    return 0;
}
