#pragma once

#include "VirtualPcscReader.h"
#include "VirtualReader.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ruzor::sim {

// The words of a command line, as the console reads them: split at white space.
std::vector<std::string> CommandWords(const std::string &line);

// The command language of ruzor-sim, the same on standard input and on the control socket: one
// command a line, answered by its output lines and then "ok" or "error: <why>". The cards lie
// in the serial reader's field; with a PC/SC reader given, the card in that field is the one the
// PC/SC reader serves, "log" and "key" are the PC/SC reader's, and the commands that only the
// serial reader has are refused.
class TSimConsole
{
public:
    explicit TSimConsole(TVirtualReader &reader, TVirtualPcscReader *pcscReader = nullptr);

    struct Reply
    {
        std::vector<std::string> Lines;
        bool Quit = false;
    };
    Reply Execute(const std::string &line);

    // Lays a card given as KIND[:UIDHEX], with block contents from a card file when one is
    // named. An error text, or an empty one when the card lies on the reader.
    std::string LayCard(const std::string &kindAndUid, const std::string &cardFile);

    static const char *HelpText();

private:
    void ArmTrigger(bool onWrite, std::size_t number, const std::string &action);
    // Lays fresh cards of a kind, the first with this UID, as fast as the client makes them:
    // that many cards, or no end. Takes off only the cards it laid; once the last of that many
    // has left the field, the hand stops watching.
    void Feed(const std::string &kind, std::vector<std::uint8_t> uid,
              std::optional<unsigned long> cards);

    TVirtualReader &Reader;
    TVirtualPcscReader *PcscReader;
    // The card last taken off, which "back" lays on again.
    std::unique_ptr<TSimCard> TakenCard;
};

} // namespace ruzor::sim
