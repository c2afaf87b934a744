/*
 * Turns the command line of ruzor-cli into one Invocation or a text that says why it is refused,
 * and writes the help and the options that reproduce a settings form. ParseCommandLine walks the
 * arguments once: words are collected to name the command, and each option is looked up in the
 * table from Options(), whose handler checks the value and stores it in the Invocation. Whether an
 * option suits the command is decided after the walk, because an option may stand before the
 * command. The Commands table serves both the lookup of names and the help, and FormatNames serves
 * both reading and printing of formats. A new command or option therefore begins as a row in a
 * table.
 */
#include "CliOptions.h"

#include "CliTexts.h"
#include "Geometry.h"
#include "Hex.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <functional>
#include <sstream>

namespace ruzor::cli {

namespace {

// One row for each command. CommandIn compares Name with the words typed, and the help prints the
// other texts.
struct CommandName
{
    // The whole name, with exactly one space between the two words of a register command, since
    // CommandIn joins the typed words that way before it compares.
    const char *Name;
    CliCommand Command;
    // Printed as it stands, without translation, in both the overall help and the command's own
    // help.
    const char *Synopsis;
    // Only marked for translation here; CommandHelp passes it through Cli::tr when it prints it,
    // so the language is the one in force at that time.
    const char *Description;
};

// The order of the rows is the order in the help. The size has to match the number of rows: a
// spare row would hold null names, which CommandNamed must not compare with a string. NameOf
// counts on a row for each command it is asked about.
const std::array<CommandName, 18> Commands = {{
        {"recognise", CliCommand::ccRecognise, "recognise",
         QT_TRANSLATE_NOOP(
                 "Cli",
                 "Recognises the card on the reader and prints its kind (the card status).")},
        {"dump", CliCommand::ccDump, "dump [--json]",
         QT_TRANSLATE_NOOP("Cli",
                           "Lists the card sector by sector with the key that opens each one. "
                           "--json prints one\n"
                           "JSON object instead: uid, sak and per sector its number and key name "
                           "(null when no\n"
                           "key opened it).")},
        {"make-working", CliCommand::ccMakeWorking,
         "make-working --facility F --code C [--mask M] [--allow-duplicate] [--count N [--csv "
         "FILE] [--rewrite]]",
         QT_TRANSLATE_NOOP(
                 "Cli",
                 "Makes the card a working card with facility F, code C and mask M (up to 8 "
                 "hexadecimal\n"
                 "bytes, default 00.00.00.00.00.00.00.00); the code steps on after the card "
                 "unless\n"
                 "--no-increment. With --count N, makes N cards in a row as they are laid on the "
                 "reader:\n"
                 "each is read back and counts only when it carries the number written; a failed "
                 "card\n"
                 "leaves the code for the next one, one that could not be read back keeps it until "
                 "the\n"
                 "card is read again (status 1), a card written before is not written again, and "
                 "a\n"
                 "card whose work block holds a number already is left alone unless --rewrite. No "
                 "code\n"
                 "is written twice: the run ends after code 65535. Ctrl+C ends the run after the "
                 "current\n"
                 "card. --csv FILE appends a row per card: time, UID, facility, code, mask, "
                 "result,\n"
                 "port. A number that the register says another card holds is refused, with status "
                 "1; a\n"
                 "batch steps past it to the next code no card holds. --allow-duplicate writes it "
                 "all\n"
                 "the same, and the register notes that it was issued again on purpose. While the\n"
                 "register is unavailable a batch waits with the card untouched and goes on by "
                 "itself.\n"
                 "With several devices (--port again, --ports), several PC/SC readers (--pcsc "
                 "again,\n"
                 "--pcsc=all), or several readers found, --count runs on all of them at once: N "
                 "cards\n"
                 "in all, one stream of codes, each line starting with its port.")},
        {"make-programming", CliCommand::ccMakeProgramming,
         "make-programming [--facility F --code C --mask M]",
         QT_TRANSLATE_NOOP("Cli",
                           "Makes the card a programming card carrying the settings and the "
                           "create-group values.")},
        {"load-programming", CliCommand::ccLoadProgramming, "load-programming",
         QT_TRANSLATE_NOOP("Cli",
                           "Loads the settings and the create-group values from a programming card "
                           "and prints them\n"
                           "as the options that give them.")},
        {"make-init", CliCommand::ccMakeInit, "make-init new|system",
         QT_TRANSLATE_NOOP("Cli",
                           "Makes an initialisation card for new readers (block 4) or for system "
                           "readers (the work\n"
                           "block).")},
        {"make-d", CliCommand::ccMakeD, "make-d",
         QT_TRANSLATE_NOOP("Cli", "Makes the service card D.")},
        {"remove", CliCommand::ccRemove, "remove [--yes-really]",
         QT_TRANSLATE_NOOP("Cli",
                           "Clears what the system wrote on the card. A programming card is "
                           "cleared only with\n"
                           "--yes-really, which answers both confirmations.")},
        {"personalise", CliCommand::ccPersonalise, "personalise",
         QT_TRANSLATE_NOOP(
                 "Cli",
                 "Personalises a MIFARE Plus card in security level 0 into security level 1.")},
        {"register list", CliCommand::ccRegisterList,
         "register list [--facility F] [--code C] [--uid UID] [--since YYYY-MM-DD] [--json | "
         "--csv]",
         QT_TRANSLATE_NOOP("Cli",
                           "Lists the register's entries, oldest first: a line each with the local "
                           "time, the UID,\n"
                           "the operation, the number F:C, the outcome, the detail, the station "
                           "and the operator\n"
                           "(\"-\" for none). --since takes the entries from that day on, in UTC. "
                           "--json prints one\n"
                           "JSON array of objects with time (UTC), station, operator, uid, "
                           "operation, facility,\n"
                           "code, mask, outcome and detail, null where an entry has no value; "
                           "--csv prints CSV.")},
        {"register find", CliCommand::ccRegisterFind, "register find F:C | UID",
         QT_TRANSLATE_NOOP("Cli",
                           "Says which cards hold the number F:C, since when, and which of them "
                           "were marked lost;\n"
                           "or what the card UID holds: its latest entry done, and its entries "
                           "still pending. A\n"
                           "card holds a number from the write that gives it until the card is "
                           "read carrying\n"
                           "another. Status 1 when no card holds the number, or the register knows "
                           "of nothing the\n"
                           "card holds.")},
        {"register lose", CliCommand::ccRegisterLose, "register lose F:C [--uid UID]",
         QT_TRANSLATE_NOOP(
                 "Cli",
                 "Marks the card that holds the number F:C as lost: the card is gone, and goes on\n"
                 "holding the number. --uid names the card when several hold it. Status 1, with "
                 "the\n"
                 "reason, when no card holds the number, or the card was marked lost already.")},
        {"register export", CliCommand::ccRegisterExport, "register export FILE",
         QT_TRANSLATE_NOOP(
                 "Cli", "Writes every entry of the register to FILE as CSV, replacing the file.")},
        {"register verify", CliCommand::ccRegisterVerify,
         "register verify [--checkpoint FILE] [--json]",
         QT_TRANSLATE_NOOP(
                 "Cli",
                 "Recomputes the register's journal, every row's hash and the chain from the "
                 "first row\n"
                 "to the last, and what the entries must be by it, and compares them with the "
                 "entries\n"
                 "as they are. Status 0 when the journal is whole; otherwise status 1 and the "
                 "first\n"
                 "break: the row and why (changed, out of the chain, missing, entries that differ "
                 "from\n"
                 "the journal). --checkpoint also holds the register against a checkpoint taken "
                 "before:\n"
                 "a register rolled back or cut short ends before the checkpoint's row.")},
        {"register checkpoint", CliCommand::ccRegisterCheckpoint, "register checkpoint [FILE]",
         QT_TRANSLATE_NOOP("Cli",
                           "Writes the journal's last row (its number, hash and time) and the "
                           "register's identity\n"
                           "to FILE, or to standard output: a checkpoint for an auditor to keep "
                           "apart from the\n"
                           "register.")},
        {"register adopt", CliCommand::ccRegisterAdopt, "register adopt",
         QT_TRANSLATE_NOOP("Cli",
                           "Takes the register at its place as this station's own from now on: "
                           "one restored from\n"
                           "a copy on purpose, or a new one. Says what the station knew of the "
                           "register there\n"
                           "before. A station refuses a register that went back, was emptied or "
                           "replaced until\n"
                           "it is adopted.")},
        {"register release", CliCommand::ccRegisterRelease, "register release F:C [--uid UID]",
         QT_TRANSLATE_NOOP("Cli",
                           "Frees the number F:C from the card that holds it, which the register "
                           "records with the\n"
                           "operator: for a card whose UID another card now carries, or a card "
                           "destroyed. --uid\n"
                           "names the card when several hold the number.")},
        {"register setup", CliCommand::ccRegisterSetup, "register setup [--stations ROLE]",
         QT_TRANSLATE_NOOP("Cli",
                           "On a PostgreSQL server, run once by the site's database "
                           "administrator: makes the\n"
                           "register's schema under the role ruzor_owner, which no one logs in "
                           "as, and the group\n"
                           "role of the stations (ruzor_station, or ROLE), which may read the "
                           "register and append\n"
                           "to it and nothing else. Each station or operator then logs in with a "
                           "role of its own\n"
                           "in that group.")},
}};

// The names under which --format accepts one standard format. The row's position is the value
// stored as StandardFormatIndex, so rows cannot be reordered on their own.
struct FormatName
{
    // Compared exactly as typed, before any folding of letters or removal of spaces.
    const char *Name;
    // Has to be in small letters without spaces, hyphens or underscores, because it is compared
    // with input reduced to that form. SettingsOptions also prints this one, so it must stay
    // readable by --format.
    const char *Alias;
    // Follows the same form as Alias; a format with no second short name repeats the first.
    const char *OtherAlias;
};

// The items of the format list, in the order of StandardFormats.
const std::array<FormatName, StandardFormats.size()> FormatNames = {{
        {"Эмуляция DS1990", "ds1990", "ds1990"},
        {"Wiegand 26", "wiegand26", "w26"},
        {"Wiegand 37", "wiegand37", "w37"},
        {"KSF (Wiegand 33)", "ksf", "wiegand33"},
        {"Wiegand 40", "wiegand40", "w40"},
        {"Wiegand 42", "wiegand42", "w42"},
        {"Wiegand 34", "wiegand34", "w34"},
}};

// The source text is the key of the translation, so a change of wording here needs the
// translations changed too.
const char *const GlobalHelp = QT_TRANSLATE_NOOP(
        "Cli", R"HELP(Options of every command (a value as --option VALUE or --option=VALUE):
  --port DEVICE           the device that stands for COM1, a path (a name without a folder is
                          one in the current folder), instead of the settings file's
                          serial/ports or the scan; given again, the device of COM2, ...
  --ports A,B,...         the same for several devices at once
  --pcsc[=NAME]           a PC/SC reader instead of the serial one: the first whose name holds
                          NAME, else the first contactless (PICC) one, else the first; given
                          again, one more reader for make-working --count, and --pcsc=all every
                          contactless reader pcscd lists
  --help                  this text; COMMAND --help: the command's
)HELP");

// The ranges and defaults are plain text here. The ranges are enforced in Options() and the
// defaults come from DefaultSettingsForm, so a change there has to be repeated in this text.
const char *const SettingsHelp = QT_TRANSLATE_NOOP(
        "Cli", R"HELP(Settings options (the settings tab; defaults as the tab starts):
  --system-key HEX        the system key, 6 hexadecimal bytes such as 11.22.33.44.55.66, with
                          ".", ":", "-" or a space between them (default 00.00.00.00.00.00: none)
  --work-block N          the card block of working and initialisation cards (default 8)
  --work-sector N         the same as the sector's first data block
  --cell N                the reader's cell, 0..7 (default 0)
  --cells LIST            the enabled cells among 1..7, such as 1,3 (default none)
  --format NAME           a standard output format: "Эмуляция DS1990" (ds1990, the default),
                          "Wiegand 26" (wiegand26), "Wiegand 37" (wiegand37), "KSF (Wiegand 33)"
                          (ksf), "Wiegand 40" (wiegand40), "Wiegand 42" (wiegand42),
                          "Wiegand 34" (wiegand34)
  --wiegand LENGTH        a custom format of LENGTH data bits, 7..64 (default 24), with left
                          parity, right parity and right inverted as the tab starts; change them
                          with --[no-]left-parity --[no-]left-inverted --[no-]right-parity
                          --[no-]right-inverted (each of them chooses the custom format too)
  --number-mode N         how the reader makes a card number, 0..5 (default 0); in modes 1 and 3
                          the reader takes the UID, nothing steps on, and working cards get no
                          number (mode 3 makes none)
  --strip-maker-code      strip the maker code from the UID
  --mifare-plus           allow MIFARE Plus cards
  --no-increment          code and counter do not step on after a card
  --from-programming-card load the settings from the programming card on the reader first, take
                          it off, then lay the card for the command
)HELP");

const char *const RegisterHelp = QT_TRANSLATE_NOOP(
        "Cli",
        R"HELP(The register keeps an entry for every card operation that writes: pending before
the first write, then done or failed. The register commands reach no reader, and take no
--port or settings options. The register is the settings file's [register] path or url, by
default $XDG_DATA_HOME/ruzor/register.sqlite; with enabled=false they refuse to run.
)HELP");

// Begins with a line break of its own, so the functions that append it add no blank line before
// it.
const char *const ExitStatusHelp = QT_TRANSLATE_NOOP(
        "Cli",
        "\nExit status: 0 done (register find: found), 1 the operation failed or was refused, the\n"
        "register is unavailable, or register find found nothing, 2 usage or settings error, a\n"
        "file that cannot be written, or the register switched off, 3 no reader.\n");

// Reads a decimal number that must fill the whole text and lie within lowest..highest, both
// included. With 0..65535, "65535" gives 65535, while "65536", "12x", " 5", "+5" and the empty
// text give nothing.
std::optional<long long> Number(const std::string &text, long long lowest, long long highest)
{
    long long value = 0;
    // The end is kept for comparison with the place where from_chars stopped: at "12x" it stops
    // before the x, which is how trailing characters are noticed.
    const char *end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // A number too large for long long shows up as an error from from_chars, so it is refused
    // before the range is compared.
    if (text.empty() || error != std::errc {} || stop != end || value < lowest || value > highest)
        return std::nullopt;
    return value;
}

// Works byte by byte, so a letter that takes several bytes in UTF-8 is not folded; the Cyrillic
// format name has to be typed with its own capitals, or by its alias.
std::string Lowered(std::string text)
{
    // The parameter is an unsigned char because std::tolower is undefined for negative values,
    // which the bytes of non-ASCII letters may be in a plain char.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Gives the row of the format, or nothing when no name fits. "Wiegand-26" is lowered to
// "wiegand-26", loses its hyphen and matches the alias of row 1; "W_26" becomes "w26" and finds
// the same row.
std::optional<int> StandardFormatNamed(const std::string &name)
{
    std::string plain = Lowered(name);
    std::erase_if(plain, [](char c) { return c == ' ' || c == '-' || c == '_'; });
    for (std::size_t row = 0; row < FormatNames.size(); ++row) {
        const FormatName &format = FormatNames[row];
        // The full name is compared with the untouched text and the aliases with the reduced one,
        // so a full name with spaces still matches.
        if (name == format.Name || plain == format.Alias || plain == format.OtherAlias)
            return static_cast<int>(row);
    }
    return std::nullopt;
}

// Capitals matter here, unlike in format names. The spellings with z are accepted for two commands
// but appear in no help text.
std::optional<CliCommand> CommandNamed(const std::string &name)
{
    for (const CommandName &command : Commands) {
        if (name == command.Name
            || (name == "recognize" && command.Command == CliCommand::ccRecognise)
            || (name == "personalize" && command.Command == CliCommand::ccPersonalise))
            return command.Command;
    }
    return std::nullopt;
}

// The words that name the command at the start of the positional arguments: one, or two for the
// register's commands.
std::size_t CommandWords(const std::vector<std::string> &positional)
{
    // A lone "register" also counts as two words, so the result can exceed the number of
    // arguments; callers have to compare it with the size before they index or erase.
    return !positional.empty() && positional.front() == "register" ? 2 : 1;
}

// The command the positional arguments name, once they name one.
std::optional<CliCommand> CommandIn(const std::vector<std::string> &positional)
{
    const std::size_t words = CommandWords(positional);
    // Reached with "register" alone, or with no positional arguments at all. Without this test the
    // indexing below would run past the end.
    if (positional.size() < words)
        return std::nullopt;
    return CommandNamed(words == 1 ? positional[0] : positional[0] + " " + positional[1]);
}

// An argument such as -3:500 is a number, not an option.
bool IsNegativeNumber(const std::string &argument)
{
    // The digit after the dash is what separates "-3:500" from "-h". An argument with two dashes
    // is not a number, whatever follows them.
    return argument.size() > 1 && argument[0] == '-'
            && std::isdigit(static_cast<unsigned char>(argument[1])) != 0;
}

// F:C, both numbers in the create group's ranges.
std::optional<CardNumber> CardNumberIn(const std::string &text)
{
    // Splits at the first colon: "12:500" becomes facility 12 and code 500. A second colon ends up
    // in the code's part, where Number refuses it, and so does an empty part on either side.
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos)
        return std::nullopt;
    const auto facility = Number(text.substr(0, colon), INT32_MIN, INT32_MAX);
    const auto code = Number(text.substr(colon + 1), 0, 65535);
    if (!facility || !code)
        return std::nullopt;
    // The casts lose nothing, since Number has already held both values to the ranges of these
    // types.
    return CardNumber {static_cast<std::int32_t>(*facility), static_cast<std::uint16_t>(*code), {}};
}

// A UID of 4, 7 or 10 hexadecimal bytes, as the register keeps it; what is wrong otherwise.
HexOptionValue UidIn(const std::string &text)
{
    // The limit of 10 passed here refuses longer input; the sizes below it that no UID has are
    // sorted out next.
    HexOptionValue read = ReadHexOption(text, 10, Say(Cli::tr("a UID has 4, 7 or 10")));
    const std::size_t size = read.Bytes.size();
    // The first condition keeps the earlier message: a failed read leaves no bytes, and size 0
    // would otherwise replace "not hexadecimal" with a complaint about the count.
    if (read.Problem.empty() && size != 4 && size != 7 && size != 10) {
        // The message uses the size taken before the bytes are cleared. With Problem set, Bytes
        // must be empty, as ReadHexOption leaves it too.
        read.Problem = Say(Cli::tr("%1 bytes, a UID has 4, 7 or 10"), size);
        read.Bytes.clear();
    }
    return read;
}

// YYYY-MM-DD, a day of the calendar.
std::optional<std::chrono::year_month_day> DayIn(const std::string &text)
{
    // Fixed positions for the hyphens make leading zeros compulsory: "2024-3-05" has nine
    // characters and is refused.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-')
        return std::nullopt;
    const auto year = Number(text.substr(0, 4), 1, 9999);
    const auto month = Number(text.substr(5, 2), 1, 12);
    const auto day = Number(text.substr(8, 2), 1, 31);
    if (!year || !month || !day)
        return std::nullopt;
    const std::chrono::year_month_day date {std::chrono::year(static_cast<int>(*year)),
                                            std::chrono::month(static_cast<unsigned>(*month)),
                                            std::chrono::day(static_cast<unsigned>(*day))};
    // The ranges above let through days that a month does not have: 2023-02-29 passes 1..31, but
    // 2023 is no leap year, so ok() is false.
    if (!date.ok())
        return std::nullopt;
    return date;
}

// Needs a row in Commands for the command given, since the result of the search is used at once.
// The reference points into that constant table and stays valid for the whole run.
const CommandName &NameOf(CliCommand command)
{
    return *std::find_if(Commands.begin(), Commands.end(),
                         [&](const CommandName &entry) { return entry.Command == command; });
}

// Takes the option's value into the invocation; when the value is refused, what is wrong with it.
using Handler = std::function<std::optional<std::string>(Invocation &, const std::string &)>;

// One row of the option table: how the option is written, which commands take it and what it does
// to the Invocation. Two rows may share a name when their commands differ.
struct Option
{
    // With its leading dashes, exactly as typed before any equals sign.
    const char *Name;
    // Decides whether ParseCommandLine consumes the next argument. When false, Take is called with
    // an empty text, which it ignores.
    bool TakesValue;
    // The commands that take the option; empty: every command that works on a card.
    std::vector<CliCommand> Commands;
    // May already have changed the Invocation when it reports a problem; ParseCommandLine then
    // drops the whole Invocation.
    Handler Take;
};

// An empty list leaves the register's commands out, so an option meant for one of them has to name
// it.
bool GoesWith(const Option &option, CliCommand command)
{
    if (option.Commands.empty())
        return !IsRegisterCommand(command);
    return std::find(option.Commands.begin(), option.Commands.end(), command)
            != option.Commands.end();
}

// An option whose value is a number lowest..highest, which store takes into the invocation.
template<typename Store>
Handler NumberOption(long long lowest, long long highest, std::string expected, Store store)
{
    // Captures by copy, because the handler lives on in the option table after this function has
    // returned.
    return [=](Invocation &invocation, const std::string &value) -> std::optional<std::string> {
        const auto number = Number(value, lowest, highest);
        if (!number)
            return Say(Cli::tr("expected %1"), expected);
        // store sees only numbers within the range, and the casts in the handlers rest on that:
        // the bounds given here have to fit the type of the field.
        store(invocation, *number);
        return std::nullopt;
    };
}

// Builds the whole option table anew at each call, with its messages translated at that moment.
// The order counts where two rows share a name: the first is used as long as the command is not
// known, so "--csv" before any command takes a value.
std::vector<Option> Options()
{
    using enum CliCommand;
    // Makes a handler that sets one bool of the Invocation. There is no way back on the command
    // line: giving the flag twice changes nothing.
    const auto flag = [](bool Invocation::*field) {
        return [field](Invocation &invocation, const std::string &) -> std::optional<std::string> {
            invocation.*field = true;
            return std::nullopt;
        };
    };
    // A box of the settings tab, ticked or cleared.
    const auto formFlag = [](bool SettingsForm::*field, bool ticked) {
        return [field, ticked](Invocation &invocation,
                               const std::string &) -> std::optional<std::string> {
            // Which way the box goes is fixed when the table is built: --strip-maker-code ticks
            // its box, --no-increment clears one that the settings start with.
            invocation.Settings.*field = ticked;
            return std::nullopt;
        };
    };
    // A box of the custom format, ticked or cleared; either chooses the custom format.
    const auto customFlag = [](bool SettingsForm::*field, bool ticked) {
        return [field, ticked](Invocation &invocation,
                               const std::string &) -> std::optional<std::string> {
            invocation.Settings.*field = ticked;
            // Makes the later option win: "--format w26 --left-parity" ends with the custom
            // format, while the reverse order ends with Wiegand 26, the box keeping its value.
            invocation.Settings.Format = fcCustom;
            return std::nullopt;
        };
    };
    // A hexadecimal value of 1 to most bytes, which store takes in the form the window's fields
    // show it.
    const auto hexOption = [](std::size_t most, std::string limit, auto store) -> Handler {
        // Tells the user the limit in the caller's words, since ReadHexOption itself knows only
        // the number of bytes.
        return [=](Invocation &invocation, const std::string &value) -> std::optional<std::string> {
            const HexOptionValue read = ReadHexOption(value, most, limit);
            if (!read.Problem.empty())
                return read.Problem;
            // The bytes are formatted again, so the same value typed with colons, with spaces or
            // without separators ends up as one text.
            store(invocation, FormatHexBytes(read.Bytes));
            return std::nullopt;
        };
    };
    const auto ranged = [](int SettingsForm::*field, long long lowest, long long highest) {
        // The bounds go both into the check and into the message, so the two cannot drift apart:
        // with 0 and 7 the message reads "a number 0..7".
        return NumberOption(lowest, highest, Say(Cli::tr("a number %1..%2"), lowest, highest),
                            [field](Invocation &invocation, long long number) {
                                // The field is an int, so a range passed to ranged has to fit one.
                                invocation.Settings.*field = static_cast<int>(number);
                            });
    };
    return {
            {"--port",
             true,
             {},
             [](Invocation &invocation, const std::string &value) {
                 // Appends, so that the order on the command line is kept: the first device stands
                 // for COM1, the second for COM2.
                 invocation.Ports.push_back(value);
                 return std::optional<std::string> {};
             }},
            {"--ports",
             true,
             {},
             [](Invocation &invocation, const std::string &value) {
                 // Start of the piece being read. For "A,B" the loop stores "A" and moves on to 2,
                 // just past the comma; no further comma is found, and "B" is stored after the
                 // loop.
                 std::size_t from = 0;
                 for (std::size_t comma; (comma = value.find(',', from)) != std::string::npos;
                      from = comma + 1)
                     invocation.Ports.push_back(value.substr(from, comma - from));
                 // The piece after the last comma, or the whole value when it has none. A comma at
                 // the end leaves an empty piece here, which the check below refuses.
                 invocation.Ports.push_back(value.substr(from));
                 if (std::find(invocation.Ports.begin(), invocation.Ports.end(), "")
                     != invocation.Ports.end())
                     return std::optional<std::string> {
                             Say(Cli::tr("--ports takes devices between commas"))};
                 return std::optional<std::string> {};
             }},
            {"--system-key",
             true,
             {},
             hexOption(std::tuple_size_v<MifareKey>, Say(Cli::tr("a key has 6")),
                       [](Invocation &invocation, const std::string &text) {
                           // Settings keep the key as the text of a field, not as bytes;
                           // SettingsOptions turns it back into bytes.
                           invocation.Settings.KeyText = text;
                       })},
            {"--work-block", true, {}, ranged(&SettingsForm::Block, 0, 255)},
            {"--work-sector",
             true,
             {},
             NumberOption(0, LastSector4K, Say(Cli::tr("a sector 0..%1"), LastSector4K),
                          [](Invocation &invocation, long long sector) {
                              // Writes the same field as --work-block, so whichever of the two
                              // comes later on the command line decides.
                              invocation.Settings.Block =
                                      FirstDataBlockOfSector(static_cast<std::uint8_t>(sector));
                          })},
            {"--cell", true, {}, ranged(&SettingsForm::Cell, 0, 7)},
            {"--cells",
             true,
             {},
             [](Invocation &invocation, const std::string &value) -> std::optional<std::string> {
                 // Starts from no cells at all, so a second --cells replaces the first instead of
                 // adding to it, and "none" has nothing more to do.
                 invocation.Settings.CellsEnabled = {};
                 if (value == "none")
                     return std::nullopt;
                 std::istringstream list(value);
                 for (std::string item; std::getline(list, item, ',');) {
                     // An empty item, as between the commas of "1,,3", is no number and is refused
                     // like 0 or 8.
                     const auto cell = Number(item, 1, 7);
                     if (!cell)
                         return Say(Cli::tr("expected cells 1..7 separated by commas, or none"));
                     // Cells count from 1 and boxes from 0: "1,3" ticks boxes 0 and 2. Naming a
                     // cell twice just ticks its box again.
                     invocation.Settings.CellsEnabled[static_cast<std::size_t>(*cell - 1)] = true;
                 }
                 return std::nullopt;
             }},
            {"--format",
             true,
             {},
             [](Invocation &invocation, const std::string &value) -> std::optional<std::string> {
                 const auto row = StandardFormatNamed(value);
                 if (!row)
                     return Say(Cli::tr("expected a standard format (see --help)"));
                 // Also undoes a custom format chosen earlier on the line.
                 invocation.Settings.Format = fcStandard;
                 invocation.Settings.StandardFormatIndex = *row;
                 return std::nullopt;
             }},
            {"--wiegand",
             true,
             {},
             NumberOption(ShortestCustomLength, LongestCustomLength, Say(Cli::tr("a length 7..64")),
                          [](Invocation &invocation, long long length) {
                              // The length alone does not touch the parity boxes; they keep their
                              // defaults or what earlier options set.
                              invocation.Settings.Format = fcCustom;
                              invocation.Settings.CustomLength = static_cast<int>(length);
                          })},
            {"--left-parity", false, {}, customFlag(&SettingsForm::LeftParity, true)},
            {"--left-inverted", false, {}, customFlag(&SettingsForm::LeftInverted, true)},
            {"--right-parity", false, {}, customFlag(&SettingsForm::RightParity, true)},
            {"--right-inverted", false, {}, customFlag(&SettingsForm::RightInverted, true)},
            {"--no-left-parity", false, {}, customFlag(&SettingsForm::LeftParity, false)},
            {"--no-left-inverted", false, {}, customFlag(&SettingsForm::LeftInverted, false)},
            {"--no-right-parity", false, {}, customFlag(&SettingsForm::RightParity, false)},
            {"--no-right-inverted", false, {}, customFlag(&SettingsForm::RightInverted, false)},
            {"--number-mode",
             true,
             {},
             ranged(&SettingsForm::NumberModeIndex, 0, NumberModeItems - 1)},
            {"--strip-maker-code", false, {}, formFlag(&SettingsForm::StripMakerCode, true)},
            {"--mifare-plus", false, {}, formFlag(&SettingsForm::MifarePlusAllowed, true)},
            {"--from-programming-card", false, {}, flag(&Invocation::FromProgrammingCard)},
            {"--facility",
             true,
             {ccMakeWorking, ccMakeProgramming, ccRegisterList},
             NumberOption(INT32_MIN, INT32_MAX, Say(Cli::tr("a 32-bit number")),
                          [](Invocation &invocation, long long facility) {
                              invocation.Group.Facility = static_cast<std::int32_t>(facility);
                              // Needed because any facility, 0 included, is a valid value: the
                              // value alone cannot show whether the option was given, which
                              // make-working has to know.
                              invocation.FacilityGiven = true;
                          })},
            {"--code",
             true,
             {ccMakeWorking, ccMakeProgramming, ccRegisterList},
             NumberOption(0, 65535, Say(Cli::tr("a number 0..65535")),
                          [](Invocation &invocation, long long code) {
                              invocation.Group.Code = static_cast<std::uint16_t>(code);
                              // The same for the code, where 0 is valid too.
                              invocation.CodeGiven = true;
                          })},
            {"--mask",
             true,
             {ccMakeWorking, ccMakeProgramming},
             hexOption(WorkingMask {}.size(), Say(Cli::tr("a mask has at most 8")),
                       [](Invocation &invocation, const std::string &text) {
                           invocation.Group.MaskText = text;
                           invocation.MaskGiven = true;
                       })},
            {"--no-increment", false, {}, formFlag(&SettingsForm::Increment, false)},
            {"--count",
             true,
             {ccMakeWorking},
             NumberOption(1, 65536, Say(Cli::tr("a number of cards 1..65536")),
                          [](Invocation &invocation, long long count) {
                              // Up to 65536, one more than the highest code, because codes
                              // 0..65535 are 65536 different numbers. That is one too many for 16
                              // bits, hence the wider type. Being set at all, even to 1, is what
                              // permits --csv FILE and --rewrite.
                              invocation.Count = static_cast<std::uint32_t>(count);
                          })},
            {"--csv",
             true,
             {ccMakeWorking},
             [](Invocation &invocation, const std::string &value) {
                 invocation.CsvFile = value;
                 // An empty optional means that the value was accepted.
                 return std::optional<std::string> {};
             }},
            {"--rewrite", false, {ccMakeWorking}, flag(&Invocation::Rewrite)},
            {"--allow-duplicate", false, {ccMakeWorking}, flag(&Invocation::AllowDuplicate)},
            {"--json", false, {ccDump, ccRegisterList, ccRegisterVerify}, flag(&Invocation::Json)},
            {"--checkpoint",
             true,
             {ccRegisterVerify},
             [](Invocation &invocation, const std::string &value) {
                 invocation.CheckpointFile = value;
                 return std::optional<std::string> {};
             }},
            {"--stations",
             true,
             {ccRegisterSetup},
             [](Invocation &invocation, const std::string &value) -> std::optional<std::string> {
                 // A role's name goes into the server's statements as it is.
                 const bool plain = !value.empty() && value.size() <= 63
                         && std::isdigit(static_cast<unsigned char>(value[0])) == 0
                         && std::all_of(value.begin(), value.end(), [](char c) {
                                return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
                            });
                 // A name has 1 to 63 characters and does not begin with a digit: "gate_2" is
                 // accepted, "2gate", "Gate" and "gate-2" are refused.
                 if (!plain)
                     return Say(Cli::tr("expected a role name of small letters, digits and _"));
                 invocation.StationsRole = value;
                 return std::nullopt;
             }},
            // register list --csv prints CSV; make-working --csv FILE above writes a file.
            {"--csv", false, {ccRegisterList}, flag(&Invocation::Csv)},
            {"--uid",
             true,
             {ccRegisterList, ccRegisterLose, ccRegisterRelease},
             [](Invocation &invocation, const std::string &value) -> std::optional<std::string> {
                 // Read into bytes first, so separators and the case of the digits make no
                 // difference to what is stored.
                 const HexOptionValue uid = UidIn(value);
                 if (!uid.Problem.empty())
                     return uid.Problem;
                 // Joined without a separator, the same form in which "register find UID" stores
                 // its argument below.
                 invocation.Uid = FormatHexBytes(uid.Bytes, "");
                 return std::nullopt;
             }},
            {"--since",
             true,
             {ccRegisterList},
             [](Invocation &invocation, const std::string &value) -> std::optional<std::string> {
                 // DayIn gives nothing for a bad day, so the field itself tells whether the value
                 // was understood.
                 invocation.Since = DayIn(value);
                 if (!invocation.Since)
                     return Say(Cli::tr("expected a day YYYY-MM-DD"));
                 return std::nullopt;
             }},
            {"--yes-really", false, {ccRemove}, flag(&Invocation::YesReally)},
    };
}

} // namespace

bool IsRegisterCommand(CliCommand command)
{
    // Rests on the order of CliCommand: the register's commands have to come last, with
    // ccRegisterList first among them. A card command placed after it would lose the card options
    // and get the register's help.
    return command >= CliCommand::ccRegisterList;
}

// Returns either an Invocation with an empty text, or no Invocation and the reason; the first
// problem found ends the parsing. After the walk over the arguments come the command's name, then
// help, then the fit of the options, then the command's own arguments, and last the rules between
// options.
ParsedCommandLine ParseCommandLine(const std::vector<std::string> &arguments)
{
    Invocation invocation;
    // Options change this form one at a time, so whatever is not given keeps the value the
    // settings start with.
    invocation.Settings = DefaultSettingsForm();
    // Has to outlive given, which points into it, and must not grow or shrink once those pointers
    // are taken.
    const std::vector<Option> options = Options();
    // The options found, kept until the command is known and GoesWith can judge them.
    std::vector<const Option *> given;
    std::vector<std::string> positional;

    for (std::size_t at = 0; at < arguments.size(); ++at) {
        const std::string &argument = arguments[at];
        // An option's value follows an equals sign or comes as the next argument.
        const std::size_t equals =
                argument.starts_with("--") ? argument.find('=') : std::string::npos;
        const bool valueAttached = equals != std::string::npos;
        // Without an equals sign the length is npos and the name is the whole argument. Only the
        // first sign splits, so "--csv=a=b" has the value "a=b".
        const std::string name = argument.substr(0, equals);
        if (name == "--help" || name == "-h") {
            if (valueAttached)
                return {std::nullopt, Say(Cli::tr("%1 takes no value"), name)};
            // The walk goes on, so that a command named after --help is still found; an unknown
            // option further on is still refused.
            invocation.Help = true;
            continue;
        }
        // A negative value of an option, as in "--facility -3", does not come here: it was
        // consumed together with its option.
        if (!argument.starts_with("-") || IsNegativeNumber(argument)) {
            positional.push_back(argument);
            continue;
        }
        // The one option whose value may be left out.
        if (name == "--pcsc") {
            // An entry is added even without a name, so a list that is not empty shows that --pcsc
            // was given. The name must follow an equals sign: in "--pcsc NAME" the second word is
            // a positional argument.
            invocation.Pcsc.push_back(valueAttached ? argument.substr(equals + 1) : std::string());
            continue;
        }
        // Two commands may take options of one name, such as --csv: the option of the command
        // named so far, else the first of the name.
        const auto hasName = [&](const Option &entry) { return name == entry.Name; };
        // Depends on the words read up to this point: after "register list", --csv is the flag,
        // while after "make-working" it takes a file.
        const std::optional<CliCommand> commandSoFar = CommandIn(positional);
        auto option = std::find_if(options.begin(), options.end(), [&](const Option &entry) {
            return hasName(entry) && (!commandSoFar || GoesWith(entry, *commandSoFar));
        });
        // Finds an option that the command does not take, such as --count after dump. Its value is
        // then consumed correctly, and the refusal below can say that it does not go with the
        // command instead of calling it unknown.
        if (option == options.end())
            option = std::find_if(options.begin(), options.end(), hasName);
        if (option == options.end())
            return {std::nullopt, Say(Cli::tr("unknown option %1"), name)};
        if (valueAttached && !option->TakesValue)
            return {std::nullopt, Say(Cli::tr("%1 takes no value"), name)};
        // The option and its value as they were written, for a refusal.
        std::string written = argument;
        // Stays empty for a flag.
        std::string value;
        if (valueAttached) {
            value = argument.substr(equals + 1);
        } else if (option->TakesValue) {
            if (at + 1 >= arguments.size())
                return {std::nullopt, Say(Cli::tr("%1 needs a value"), name)};
            // Takes the next argument whatever it looks like, so "-5" can be a value, and so would
            // "--help" be. Moving the index keeps the loop from reading it a second time.
            value = arguments[++at];
            written += " " + value;
        }
        // The message begins with what was typed: "--cell 9" gives "--cell 9: expected a number
        // 0..7".
        if (const auto problem = option->Take(invocation, value))
            return {std::nullopt, written + ": " + *problem};
        given.push_back(&*option);
    }

    // Without positional arguments Command stays empty, which is accepted only together with
    // --help.
    if (!positional.empty()) {
        const std::size_t words = CommandWords(positional);
        invocation.Command = CommandIn(positional);
        // The register's commands share one help text.
        if (!invocation.Command && positional.size() == 1 && words == 2 && invocation.Help)
            invocation.Command = CliCommand::ccRegisterList;
        else if (!invocation.Command && words == 2)
            return {std::nullopt,
                    Say(Cli::tr("register needs list, find, lose, export, verify, checkpoint, "
                                "adopt, release or setup"))};
        else if (!invocation.Command)
            return {std::nullopt, Say(Cli::tr("unknown command %1"), positional.front())};
        // Leaves only the command's arguments. The smaller of the two numbers is needed for
        // "register --help", where the command counts two words but only one is there.
        positional.erase(positional.begin(),
                         positional.begin()
                                 + static_cast<std::ptrdiff_t>(std::min(words, positional.size())));
    }
    // Comes before the checks on arguments, so "make-working --help" does not ask for a facility
    // and a code. The Invocation may have no command here, when --help stands alone.
    if (invocation.Help)
        return {invocation, {}};
    if (!invocation.Command)
        return {std::nullopt, Say(Cli::tr("no command given"))};

    const CliCommand command = *invocation.Command;
    for (const Option *option : given) {
        // Judged only now because options may come before the command: in "--json recognise"
        // nothing was known about the command when --json was read.
        if (!GoesWith(*option, command))
            return {std::nullopt,
                    Say(Cli::tr("%1 does not go with %2"), option->Name, NameOf(command).Name)};
    }
    if (command == CliCommand::ccMakeInit) {
        // Covers a missing argument, a surplus one and an unknown word with one message.
        if (positional.size() != 1 || (positional[0] != "new" && positional[0] != "system"))
            return {std::nullopt, Say(Cli::tr("make-init needs new or system"))};
        invocation.InitKind =
                positional[0] == "new" ? InitCardKind::ikNewReaders : InitCardKind::ikSystemReaders;
        // Whatever a command uses has to be removed, since anything left over is refused further
        // down.
        positional.clear();
    }
    // The file is optional. Without it ExportFile stays as it was, and with two arguments neither
    // is taken, so the check for leftovers names the first.
    if (command == CliCommand::ccRegisterCheckpoint && positional.size() == 1) {
        invocation.ExportFile = positional[0];
        positional.clear();
    }
    // The commands whose argument has to be a number F:C; for them a UID comes only through --uid.
    const bool numbered =
            command == CliCommand::ccRegisterLose || command == CliCommand::ccRegisterRelease;
    if (command == CliCommand::ccRegisterFind || numbered
        || command == CliCommand::ccRegisterExport) {
        const std::string what = command == CliCommand::ccRegisterFind
                ? Say(Cli::tr("F:C or a UID"))
                : numbered ? "F:C"
                           : Say(Cli::tr("a file"));
        const std::string name = NameOf(command).Name;
        if (positional.size() != 1)
            return {std::nullopt, Say(Cli::tr("%1 needs %2"), name, what)};
        const std::string &value = positional[0];
        // A number has one colon; a UID may have one between each of its bytes.
        const bool number = std::count(value.begin(), value.end(), ':') == 1;
        // Tested before the colons count for anything, since a file name may contain one.
        if (command == CliCommand::ccRegisterExport) {
            invocation.ExportFile = value;
        } else if (number || numbered) {
            // "12:500" has one colon and is read as a number. For lose and release this branch is
            // taken with any argument, so a UID typed there is told that F:C was expected.
            invocation.Number = CardNumberIn(value);
            if (!invocation.Number)
                return {std::nullopt,
                        Say(Cli::tr("%1 %2: expected F:C, a facility of 32 bits and a code "
                                    "0..65535"),
                            name, value)};
        } else {
            // Only "register find" gets here, with no colon or several: "04A1B2C3" and
            // "04:A1:B2:C3" are both read as a UID of 4 bytes.
            const HexOptionValue uid = UidIn(value);
            if (!uid.Problem.empty())
                return {std::nullopt,
                        Say(Cli::tr("%1 %2: expected F:C, or a UID of 4, 7 or 10 hexadecimal "
                                    "bytes (%3)"),
                            name, value, uid.Problem)};
            invocation.Uid = FormatHexBytes(uid.Bytes, "");
        }
        // Ends the life of the text that value refers to, so value must not be used after this.
        positional.clear();
    }
    if (!positional.empty())
        return {std::nullopt, Say(Cli::tr("unexpected argument %1"), positional.front())};
    // With --from-programming-card the facility and the code are not demanded on the command line.
    // The facility alone is not enough otherwise: both have to be given.
    if (command == CliCommand::ccMakeWorking && !invocation.FromProgrammingCard
        && (!invocation.FacilityGiven || !invocation.CodeGiven))
        return {std::nullopt, Say(Cli::tr("make-working needs --facility and --code"))};
    // Concerns the --csv that takes a file; the flag of the same name for "register list" sets Csv
    // and is not affected.
    if (!invocation.CsvFile.empty() && !invocation.Count)
        return {std::nullopt, Say(Cli::tr("--csv goes with --count"))};
    if (invocation.Rewrite && !invocation.Count)
        return {std::nullopt, Say(Cli::tr("--rewrite goes with --count"))};
    // Only "register list" takes both options, so no other command can reach this refusal.
    if (invocation.Json && invocation.Csv)
        return {std::nullopt, Say(Cli::tr("--json and --csv: one format at a time"))};
    if (!invocation.Pcsc.empty() && !invocation.Ports.empty())
        return {std::nullopt, Say(Cli::tr("--pcsc and --port: one reader at a time"))};
    // An unset Count compares as less than 1, so the test is false without --count and the value
    // is read only when there is one. A count of 1 passes, since a single card cannot repeat a
    // code.
    if (invocation.Count > 1u && !invocation.Settings.Increment)
        return {std::nullopt,
                Say(Cli::tr("--no-increment with --count %1 would write one code on every card"),
                    *invocation.Count)};
    return {invocation, {}};
}

// Lists only the synopsis of each command; the descriptions come with the command's own --help.
std::string OverallHelp()
{
    std::string text =
            Say(Cli::tr("Usage: ruzor-cli [--port DEVICE] [settings options] COMMAND [options]\n"
                        "       ruzor-cli register list|find|lose|export [options]\n"
                        "Programs the cards of the system's readers through the desktop reader,\n"
                        "and shows the register of the cards written.\n"
                        "\n"));
    text += Say(Cli::tr(GlobalHelp));
    text += "\n";
    text += Say(Cli::tr(SettingsHelp));
    text += Say(Cli::tr("\nCommands:\n"));
    for (const CommandName &command : Commands)
        text += "  " + std::string(command.Synopsis) + "\n";
    text += Say(Cli::tr(ExitStatusHelp));
    return text;
}

// All register commands get the same text, which is why ParseCommandLine may stand in
// ccRegisterList for a bare "register --help". Card commands get their own description followed by
// the shared options.
std::string CommandHelp(CliCommand command)
{
    if (IsRegisterCommand(command)) {
        std::string text = Say(Cli::tr(RegisterHelp));
        // Goes through the whole table and picks the register's rows, so a new register command
        // shows up here without further change.
        for (const CommandName &name : Commands) {
            if (IsRegisterCommand(name.Command))
                text += "\nruzor-cli " + std::string(name.Synopsis) + "\n"
                        + Say(Cli::tr(name.Description)) + "\n";
        }
        return text + Say(Cli::tr(ExitStatusHelp));
    }
    const CommandName &name = NameOf(command);
    return Say(Cli::tr("Usage: ruzor-cli [--port DEVICE] [settings options] %1"), name.Synopsis)
            + "\n" + Say(Cli::tr(name.Description)) + "\n\n" + Say(Cli::tr(GlobalHelp)) + "\n"
            + Say(Cli::tr(SettingsHelp));
}

// Reads groups of hexadecimal digits divided by single separators, which may be mixed. A group is
// one digit or an even number of them: "1.22:3344" has the groups 1, 22 and 3344 and makes 4
// bytes. The result has either bytes or a problem, not both.
HexOptionValue ReadHexOption(const std::string &text, std::size_t most, const std::string &limit)
{
    HexOptionValue read;
    // Drops the bytes read so far, so that a caller cannot take half a value for a whole one.
    const auto fail = [&](std::string problem) {
        read.Bytes.clear();
        read.Problem = std::move(problem);
        return read;
    };
    std::size_t at = 0;
    // The body runs once even for an empty text, which is how that case reaches its own message.
    do {
        // When no separator is left, find_first_of gives npos and the smaller value is the end of
        // the text, so the last group needs no special case.
        const std::size_t end = std::min(text.find_first_of(".:- ", at), text.size());
        const std::string_view group = std::string_view(text).substr(at, end - at);
        // Two separators in a row or one at either end produce an empty group.
        if (group.empty())
            return fail(text.empty() ? Say(Cli::tr("empty"))
                                     : Say(Cli::tr("a separator without a byte on each side")));
        if (!std::all_of(group.begin(), group.end(),
                         [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }))
            return fail(Say(Cli::tr("not hexadecimal")));
        // A single digit is allowed as a byte of its own, but "123" is refused, because it could
        // be split as 1 and 23 or as 12 and 3.
        if (group.size() > 2 && group.size() % 2 != 0)
            return fail(Say(Cli::tr("not whole bytes: %1"), std::string(group)));
        // Steps through the group in pairs; for a single digit substr gives just that one
        // character.
        for (std::size_t digit = 0; digit < group.size(); digit += 2) {
            std::uint8_t byte = 0;
            (void)ParseHex(group.substr(digit, 2), std::span(&byte, 1));
            read.Bytes.push_back(byte);
        }
        // Skips the separator. After "11" the position is 3, past the size 2, and the loop ends;
        // after "11." it is 3, equal to the size, so one more round runs and finds the missing
        // byte.
        at = end + 1;
    } while (at <= text.size());
    // Checked after the whole text is read, so the message can give the real count, as in "7
    // bytes, a key has 6".
    if (read.Bytes.size() > most)
        return fail(Say(Cli::tr("%1 bytes, %2"), read.Bytes.size(), limit));
    return read;
}

// Writes the form as options that ParseCommandLine reads back, the direction opposite to the
// handlers in Options(). Options that can only tick or clear a box are printed only where the form
// differs from the state they change, so the line has to be applied to the default settings.
std::string SettingsOptions(const SettingsForm &form)
{
    // The text of the key goes through bytes, so the option is printed in one form however the
    // field was filled in.
    MifareKey key {};
    (void)ParseHex(form.KeyText, key);
    std::string text = "--system-key " + FormatHexBytes(key) + " --work-block "
            + std::to_string(form.Block) + " --cell " + std::to_string(form.Cell);
    std::string cells;
    // Box 0 is cell 1, the reverse of the step in --cells: boxes 0 and 2 give "1,3".
    for (std::size_t box = 0; box < form.CellsEnabled.size(); ++box) {
        if (!form.CellsEnabled[box])
            continue;
        if (!cells.empty())
            cells += ',';
        cells += std::to_string(box + 1);
    }
    // "none" is written out because --cells needs a value, and its handler knows this word.
    text += " --cells " + (cells.empty() ? std::string("none") : cells);
    if (form.Format == fcStandard) {
        // The alias has no spaces and so stays one argument without quotes. The index is held to
        // the table: -1, for instance, becomes 0 and prints ds1990.
        text += " --format "
                + std::string(FormatNames[static_cast<std::size_t>(std::clamp(
                                                  form.StandardFormatIndex, 0,
                                                  static_cast<int>(FormatNames.size()) - 1))]
                                      .Alias);
    } else {
        // No --format is printed in this case, since --wiegand by itself chooses the custom format
        // when the line is read back.
        text += " --wiegand " + std::to_string(form.CustomLength);
        // Every box of the custom format, since the options start from the tab's defaults.
        for (const auto &[set, name] : {std::pair {form.LeftParity, "left-parity"},
                                        {form.LeftInverted, "left-inverted"},
                                        {form.RightParity, "right-parity"},
                                        {form.RightInverted, "right-inverted"}})
            text += std::string(set ? " --" : " --no-") + name;
    }
    // --number-mode accepts nothing below 0, so a negative index is left out rather than printed
    // as a value that would be refused.
    if (form.NumberModeIndex >= 0)
        text += " --number-mode " + std::to_string(form.NumberModeIndex);
    // There is no option that clears this box, so an unticked one can only be expressed by
    // silence; the same holds for MIFARE Plus.
    if (form.StripMakerCode)
        text += " --strip-maker-code";
    if (form.MifarePlusAllowed)
        text += " --mifare-plus";
    // The other way round: the option clears the box, so it appears only when stepping on is
    // switched off.
    if (!form.Increment)
        text += " --no-increment";
    return text;
}

} // namespace ruzor::cli
