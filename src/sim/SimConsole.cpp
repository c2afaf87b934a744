/*
 * Turns typed command lines into actions on the virtual reader, and answers each with lines that
 * end in "ok" or "error: " and a reason. Execute splits a line into words and tries its branches
 * from top to bottom; laying a card runs through ParseCard, MakeCard and LoadCardFile before the
 * reader gets it. The on and feed commands leave a callback with Reader.WatchRequests that runs
 * later, as requests arrive; they share that one place, so arming one replaces the other. Both
 * callbacks capture this, so the console must outlive an armed watcher. A set PcscReader takes
 * over log and key and bars the commands of the serial reader.
 */
#include "SimConsole.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>
#include <set>
#include <sstream>

namespace ruzor::sim {

namespace {

// Formats like printf. The arguments pass through C varargs, so their types must match the format
// and a std::string cannot be handed over as it is.
template<typename... Arguments> std::string Text(const char *format, Arguments... arguments)
{
    // The result is cut at 159 characters and its terminator. Text of unbounded length, such as a
    // frame's payload, has to be appended outside this function.
    std::array<char, 160> text {};
    std::snprintf(text.data(), text.size(), format, arguments...);
    return text.data();
}

// The empty result marks the first byte, which gets no leading space: 04, 11, FF become "04 11
// FF". No bytes give an empty string.
std::string HexBytes(std::span<const std::uint8_t> bytes)
{
    std::string text;
    for (std::uint8_t byte : bytes)
        text += Text(text.empty() ? "%02X" : " %02X", byte);
    return text;
}

// Hexadecimal digits in pairs; spaces, dots, colons and dashes between bytes are allowed.
std::optional<std::vector<std::uint8_t>> ParseHexBytes(const std::string &text)
{
    // Separators are dropped before the digits are paired, so groups may be of unequal length:
    // "FF0780 69" gives the four bytes FF 07 80 69. Empty text gives an empty list and not a
    // failure, which is why the callers check the size as well.
    std::string digits;
    for (char c : text) {
        // The cast matters: isxdigit is undefined for a negative char, which a non-ASCII letter in
        // the input can be.
        if (std::isxdigit(static_cast<unsigned char>(c)))
            digits += c;
        else if (c != ' ' && c != '.' && c != ':' && c != '-')
            return std::nullopt;
    }
    if (digits.size() % 2 != 0)
        return std::nullopt;
    std::vector<std::uint8_t> bytes;
    // Each pair is known to be two hexadecimal digits by now, so std::stoul has no reason to throw
    // here.
    for (std::size_t i = 0; i < digits.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return bytes;
}

// Reads an unsigned decimal number from 0 to limit, the limit included. Nothing is returned for
// empty text, for any character that is not a digit or for a value above the limit, so the callers
// need one check for all bad input.
std::optional<unsigned long> ParseNumber(const std::string &text, unsigned long limit)
{
    // std::stoul alone would accept leading blanks, a sign and trailing text such as "12x"; the
    // digit test rules these out. Leading zeros are accepted but count towards the ten characters.
    if (text.empty() || text.size() > 10 || !std::all_of(text.begin(), text.end(), [](char c) {
            return std::isdigit(static_cast<unsigned char>(c));
        }))
        return std::nullopt;
    const unsigned long value = std::stoul(text);
    if (value > limit)
        return std::nullopt;
    return value;
}

// A card kind the console knows, with the UID it gets when the command names none.
struct DefaultCard
{
    const char *Kind;
    std::vector<std::uint8_t> Uid;
};

// ParseCard takes this table as the list of known kinds. A kind added here also needs a branch in
// MakeCard, which would otherwise build it as an "other" card, and a place in the error text of
// ParseCard and in the help.
const std::array<DefaultCard, 5> DefaultCards = {{
        {"classic1k", {0xA1, 0xB2, 0xC3, 0xD4}},
        {"classic4k", {0xB1, 0xC2, 0xD3, 0xE4}},
        {"plus", {0x04, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66}},
        {"plus2k", {0x04, 0x12, 0x23, 0x34, 0x45, 0x56, 0x67}},
        {"other", {0x04, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}},
}};

// What only the serial reader does: its line, its faults and the hand that watches its requests.
const std::set<std::string> SerialReaderCommands = {"unplug", "plug",   "noise",   "status",
                                                    "drop",   "burst",  "stale",   "on",
                                                    "feed",   "speeds", "reselect"};

// Expects a kind that ParseCard has accepted, since any name without a branch of its own ends as
// an "other" card. The UID must have a size IsUidSize takes, or the card's constructor throws.
std::unique_ptr<TSimCard> MakeCard(const std::string &kind, std::vector<std::uint8_t> uid)
{
    if (kind == "classic1k")
        return MakeClassic1K(std::move(uid));
    if (kind == "classic4k")
        return MakeClassic4K(std::move(uid));
    if (kind == "plus")
        return MakePlusSl0(std::move(uid));
    if (kind == "plus2k")
        return MakePlus2KSl0(std::move(uid));
    return MakeOtherCard(std::move(uid));
}

// Splits KIND[:UIDHEX] into a known kind and its UID, the kind's own when none is given. An
// error text, or an empty one.
std::string ParseCard(const std::string &kindAndUid, std::string &kind,
                      std::vector<std::uint8_t> &uid)
{
    const auto colon = kindAndUid.find(':');
    // Without a colon, find gives npos and substr takes the whole text as the kind. The first
    // colon alone splits, so later ones count as separators inside the UID:
    // "classic1k:A1:B2:C3:D4" is a 4-byte UID.
    kind = kindAndUid.substr(0, colon);
    const auto known = std::find_if(DefaultCards.begin(), DefaultCards.end(),
                                    [&](const DefaultCard &card) { return kind == card.Kind; });
    if (known == DefaultCards.end())
        return "unknown card kind " + kind + " (classic1k, classic4k, plus, plus2k, other)";
    uid = known->Uid;
    if (colon != std::string::npos) {
        const auto parsed = ParseHexBytes(kindAndUid.substr(colon + 1));
        // A colon with nothing after it parses to zero bytes and is refused here; it does not fall
        // back to the default UID.
        if (!parsed || !IsUidSize(parsed->size()))
            return "a UID has 4, 7 or 10 hexadecimal bytes";
        uid = *parsed;
    }
    return {};
}

// The UID after this one, counted as a big-endian number that wraps round.
void StepUid(std::vector<std::uint8_t> &uid)
{
    // Starts at the last byte and moves one to the left only while the increment rolls a byte over
    // to 0, which is the carry. 04 11 22 FF becomes 04 11 23 00, and all FF becomes all 00.
    for (auto byte = uid.rbegin(); byte != uid.rend() && ++*byte == 0; ++byte) { }
}

// Applies the "blocks" object of a card file: block number (decimal) to 16 bytes in hex.
std::string LoadCardFile(const std::string &path, TSimCard &card)
{
    // A whole 4K card with spaces and comments between the bytes fits in far less; anything
    // larger (a device such as /dev/zero among them) is not a card file.
    constexpr qint64 LargestCardFile = 1 << 20;
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly))
        return "cannot read " + path;
    // Asks for one byte more than allowed: getting it proves the file is too large, without
    // relying on a reported file size and without reading an endless device to its end.
    const QByteArray text = file.read(LargestCardFile + 1);
    if (text.size() > LargestCardFile)
        return path + ": too large for a card file";
    QJsonParseError parseError {};
    const QJsonDocument document = QJsonDocument::fromJson(text, &parseError);
    // A parse failure leaves a null document, which is no object either, so this one test covers
    // broken JSON as well as a valid array.
    if (!document.isObject())
        return path + ": not a JSON object (" + parseError.errorString().toStdString() + ")";
    auto *classic = dynamic_cast<TSimClassicCard *>(&card);
    // A missing "blocks", or one that is not an object, comes out as an empty object: the file
    // then presets nothing and is accepted.
    const QJsonObject blocks = document.object().value(QStringLiteral("blocks")).toObject();
    // Past this test a null classic goes with an empty object, so the loop below does not run and
    // never dereferences it. A card without blocks may still be given a file that presets none.
    if (!classic && !blocks.isEmpty())
        return path + ": this kind of card has no blocks";
    for (auto entry = blocks.begin(); entry != blocks.end(); ++entry) {
        // The limit of 255 keeps the later cast to one byte exact; the card's own size is checked
        // next. A card of 64 blocks takes "63" and refuses "64".
        const auto block = ParseNumber(entry.key().toStdString(), 255);
        if (!block || *block >= classic->BlockCount())
            return path + ": no block " + entry.key().toStdString() + " on this card";
        // A value that is not a string reads as empty text, gives zero bytes and is refused by the
        // size check.
        const auto bytes = ParseHexBytes(entry.value().toString().toStdString());
        if (!bytes || bytes->size() != CardBlockSize)
            return path + ": block " + entry.key().toStdString() + " needs 16 hexadecimal bytes";
        CardBlock data {};
        std::copy(bytes->begin(), bytes->end(), data.begin());
        // Blocks are stored one by one, so an error in a later entry leaves the earlier ones set.
        // LayCard drops the card in that case, and the half-filled memory never reaches the
        // reader.
        classic->SetBlock(static_cast<std::uint8_t>(*block), data);
    }
    return {};
}

} // namespace

// Splits at runs of white space and knows no quoting, so a card file path with a space in it would
// arrive as two words.
std::vector<std::string> CommandWords(const std::string &line)
{
    std::istringstream stream(line);
    std::vector<std::string> words;
    for (std::string word; stream >> word;)
        words.push_back(word);
    return words;
}

// pcscReader may be null, which means that the serial reader is the one in use.
TSimConsole::TSimConsole(TVirtualReader &reader, TVirtualPcscReader *pcscReader)
    : Reader(reader), PcscReader(pcscReader)
{ }

// Number is a block number when onWrite is set, otherwise the count of requests to wait for. The
// count has to be 1 or more, which Execute checks before it calls this.
void TSimConsole::ArmTrigger(bool onWrite, std::size_t number, const std::string &action)
{
    // Runs once, before the reader acts on the request it waited for; what the action answers is
    // not shown, since the line that armed it has been answered already.
    std::size_t requestsLeft = number;
    // The callback owns its copy of requestsLeft and is mutable so that the countdown survives
    // from one request to the next.
    Reader.WatchRequests(
            [this, onWrite, number, requestsLeft, action](const LoggedRequest &request) mutable {
                // The first payload byte of a write request is its block number, and an empty
                // payload never matches. In the other mode each request counts down: with number 3
                // the counter goes to 2, 1, 0 and the third request is due.
                const bool due = onWrite ? request.Command == rqWriteBlock
                                && !request.Payload.empty() && request.Payload[0] == number
                                         : --requestsLeft == 0;
                if (!due)
                    return;
                // Disarming comes before the action because the action may itself be an on or feed
                // command; clearing the watcher afterwards would wipe out what it has just armed.
                Reader.WatchRequests({});
                (void)Execute(action);
            });
}

// An empty cards means no end. The callback runs as a small state machine over the client's
// requests: a detect on an empty field lays a card, a write and then a read mark it as finished,
// and the next detect takes it off. The detect after that lays the next card.
void TSimConsole::Feed(const std::string &kind, std::vector<std::uint8_t> uid,
                       std::optional<unsigned long> cards)
{
    // The hand's state: when it laid its card last (the reader's count of cards laid), and
    // whether that card has been written, and read since. The hand takes off only the card it
    // laid, while it lies there still; a card laid by anyone else is left alone.
    std::optional<std::uint64_t> laid;
    // These two flags, like laid, uid and cards, are copied into the callback and live on there;
    // the locals are just their starting values.
    bool written = false;
    bool readBack = false;
    Reader.WatchRequests([this, kind, uid, cards, laid, written,
                          readBack](const LoggedRequest &request) mutable {
        // An empty laid equals no count, so this is false until the hand has laid its first card.
        // If someone replaces the card, the reader's count moves on and the hand no longer takes
        // the new one for its own.
        const bool ownCard = Reader.CardInField() && Reader.CardsLaid() == laid;
        // Its cards made and the last of them gone from the field, the hand leaves for good.
        if (cards == 0UL && !ownCard) {
            // The count drops when a card is laid, not when it leaves, so with COUNT 1 it is 0
            // while that card still lies there. The ownCard test keeps the hand until the card has
            // gone. A COUNT of 0 ends it at the first request.
            Reader.WatchRequests({});
            return;
        }
        if (request.Command == rqWriteBlock && ownCard) {
            written = true;
            // A new write calls for a new read: after write, read, write the card stays until it
            // is read once more.
            readBack = false;
        } else if (request.Command == rqReadBlock && ownCard) {
            // A read before the first write leaves the flag false, so a client that merely looks
            // at a fresh card does not lose it.
            readBack = written;
        } else if (request.Command == rqDetect) {
            // One detect either lays a card or takes one off, never both, so the client gets to
            // see an empty field between two cards.
            if (!Reader.CardInField() && cards != 0UL) {
                if (cards)
                    --*cards;
                Reader.LayCard(MakeCard(kind, uid));
                // Has to be read after the card is laid, so that the count includes this card;
                // ownCard compares against it from here on.
                laid = Reader.CardsLaid();
                // Steps after use, so the first card has exactly the UID given and the next one
                // the UID after it.
                StepUid(uid);
                written = false;
                readBack = false;
            } else if (ownCard && written && readBack) {
                (void)Reader.TakeCard();
            }
        }
    });
}

// Execute sends this text line by line. It is kept by hand: a change to a command's words or
// limits in Execute has to be made here too.
const char *TSimConsole::HelpText()
{
    return R"(Commands (standard input and the control socket; each answer ends with "ok" or
"error: <why>"):
  lay KIND[:UIDHEX] [CARDFILE]  lay a card on the reader, replacing the one there; KIND is
                                classic1k, classic4k, plus or plus2k (MIFARE Plus 4K or 2K in
                                security level 0) or other (neither MIFARE Classic nor
                                ISO 14443-4); the UID has 4, 7 or 10 bytes; CARDFILE presets
                                blocks (see below)
  take                          take the card off the reader
  back                          lay the card last taken off on the reader again
  dump                          the card's memory, state and what it refused
  log [clear]                   the frames the reader received and sent, or forget them
  unplug | plug                 the reader stops answering / is plugged back in (powers on
                                afresh: the speeds of "speeds", no card selected)
  noise on|off                  the reader sends endless garbage instead of answers
  status N CODE                 the next N requests are answered with status CODE (hex; 01
                                asks for the same frame again) and not acted on
  drop N                        the next N block writes are answered as done but never reach
                                the card
  burst N                       the next answer comes after N bytes of garbage
  stale N                       each of the next N answers comes after a stale copy of the
                                answer before it
  on write BLOCK COMMAND        runs COMMAND (take, unplug, lay ...) when a write of BLOCK
                                arrives, before the reader acts on it; once
  on request N COMMAND          the same at the N-th request from now
  feed KIND[:UIDHEX] [COUNT]    a hand lays a fresh card of KIND whenever the client looks into
                                an empty field, the UIDs counting up from UIDHEX, and takes each
                                of its cards off at the first look after it was written and read
                                back: cards as fast as the client can make them, COUNT of them or
                                no end; it leaves other cards alone, and once its COUNT-th card
                                has left the field the hand is gone; replaces an "on" command
                                armed
  feed off                      the hand stops
  speeds N[,N...]               the line speeds the reader answers at (and at each power-on)
  reselect any|uid              what the select-again command (0x46) selects: whatever card lies
                                in the field, or only the card detected last (the default)
  key SLOT KEYHEX               store a 6-byte key in the reader's key memory (slot 0..31)
  answer N CODE                 the MIFARE Plus card answers its N-th command inside I-blocks
                                (from 0) with the status byte CODE (hex) and does nothing else
  help                          this text
With --pcsc, "log" shows the APDUs and controls from vpcd and the answers, "key" loads the
PC/SC reader's volatile key slots, and unplug, plug, noise, status, drop, burst, stale, on, feed,
speeds and reselect, which only the serial reader has, are refused.
  quit                          end ruzor-sim
Card file (JSON): {"blocks": {"4": "00112233445566778899AABBCCDDEEFF",
                              "7": "A0A1A2A3A4A5 FF0780 69 FFFFFFFFFFFF"}}
  block numbers in decimal, 16 bytes in hexadecimal each; blocks are preset as they are,
  whatever their access bits, block 0 included.
)";
}

// Returns an error text, or an empty one. The card is built and preset completely before the
// reader gets it, so after any error the card already in the field stays where it is.
std::string TSimConsole::LayCard(const std::string &kindAndUid, const std::string &cardFile)
{
    std::string kind;
    std::vector<std::uint8_t> uid;
    if (std::string error = ParseCard(kindAndUid, kind, uid); !error.empty())
        return error;
    auto card = MakeCard(kind, std::move(uid));
    if (!cardFile.empty()) {
        const std::string error = LoadCardFile(cardFile, *card);
        if (!error.empty())
            return error;
    }
    Reader.LayCard(std::move(card));
    return {};
}

// A branch is taken when both the word and the number of arguments fit; otherwise the line falls
// through to the error at the end. ArmTrigger calls this as well, from inside a request, and drops
// the Reply, so a quit given as an action has no effect.
TSimConsole::Reply TSimConsole::Execute(const std::string &line)
{
    Reply reply;
    // Adds the closing line after whatever the branch has put into reply, and returns a copy of
    // it. Each path out of Execute ends through this or done, which gives every answer its final
    // "ok" or "error".
    const auto fail = [&](const std::string &why) {
        reply.Lines.push_back("error: " + why);
        return reply;
    };
    const auto done = [&] {
        reply.Lines.emplace_back("ok");
        return reply;
    };
    const std::vector<std::string> words = CommandWords(line);
    // A blank line is no error; it is answered with a plain "ok".
    if (words.empty())
        return done();
    const std::string &command = words[0];
    const std::size_t arguments = words.size() - 1;

    if (command == "help") {
        std::istringstream help(HelpText());
        for (std::string text; std::getline(help, text);)
            reply.Lines.push_back(text);
        return done();
    }
    if (command == "quit") {
        // Just sets the flag; ending the program is left to the caller, which can still send the
        // "ok" first.
        reply.Quit = true;
        return done();
    }
    if (command == "lay" && (arguments == 1 || arguments == 2)) {
        const std::string error = LayCard(words[1], arguments == 2 ? words[2] : std::string());
        return error.empty() ? done() : fail(error);
    }
    if (command == "take" && arguments == 0) {
        auto taken = Reader.TakeCard();
        if (!taken)
            return fail("no card on the reader");
        // Replaced only after a successful take, so a failed one keeps the card taken earlier.
        // Cards replaced by lay or taken off by the feeding hand do not come here, and back cannot
        // return them.
        TakenCard = std::move(taken);
        return done();
    }
    if (command == "back" && arguments == 0) {
        if (!TakenCard)
            return fail("no card was taken off");
        // The same card object goes back, with the memory written to it so far, not a fresh card
        // of its kind.
        Reader.LayCard(std::move(TakenCard));
        return done();
    }
    if (command == "dump" && arguments == 0) {
        const TSimCard *card = Reader.CardInField();
        if (!card)
            return fail("no card on the reader");
        reply.Lines = card->Describe();
        for (const std::string &event : card->Events())
            reply.Lines.push_back("event: " + event);
        return done();
    }
    // Stands ahead of the serial branches and looks at the name alone, so these commands get this
    // answer even with wrong arguments.
    if (PcscReader && SerialReaderCommands.contains(command))
        return fail(command + " is a command of the serial reader; this one speaks PC/SC");
    // The two PC/SC forms of log must come before the serial ones, whose conditions would match
    // the same words.
    if (PcscReader && command == "log" && arguments == 0) {
        reply.Lines = PcscReader->Log();
        return done();
    }
    if (PcscReader && command == "log" && arguments == 1 && words[1] == "clear") {
        PcscReader->ClearLog();
        return done();
    }
    if (command == "log" && arguments == 0) {
        // A request is shown as "->" and an answer as "<-", the speed padded to six places so that
        // the columns line up. The payload is added outside Text, whose length limit would cut a
        // long frame.
        for (const LoggedFrame &frame : Reader.FrameLog())
            reply.Lines.push_back(Text("%s %6u seq %02X cmd %02X", frame.FromClient ? "->" : "<-",
                                       frame.LineSpeed, frame.Sequence, frame.Command)
                                  + (frame.Payload.empty() ? "" : ": " + HexBytes(frame.Payload)));
        return done();
    }
    if (command == "log" && arguments == 1 && words[1] == "clear") {
        Reader.ClearRequests();
        return done();
    }
    if (command == "feed" && (arguments == 1 || arguments == 2)) {
        // "feed off" with a count is not this form: it goes on to ParseCard, which refuses "off"
        // as an unknown kind.
        if (words[1] == "off" && arguments == 1) {
            // Clears whatever watcher is armed, so it also cancels a waiting on command.
            Reader.WatchRequests({});
            return done();
        }
        std::string kind;
        std::vector<std::uint8_t> uid;
        if (std::string error = ParseCard(words[1], kind, uid); !error.empty())
            return fail(error);
        // Stays empty when no COUNT is given, which Feed takes as no end.
        std::optional<unsigned long> cards;
        if (arguments == 2) {
            cards = ParseNumber(words[2], 1000000);
            if (!cards)
                return fail("feed KIND[:UIDHEX] [COUNT]: COUNT is a number of cards");
        }
        Feed(kind, std::move(uid), cards);
        return done();
    }
    if (command == "unplug" && arguments == 0) {
        Reader.Unplug();
        return done();
    }
    if (command == "plug" && arguments == 0) {
        Reader.Plug();
        return done();
    }
    if (command == "reselect" && arguments == 1 && (words[1] == "any" || words[1] == "uid")) {
        Reader.SelectAgainAnyCard(words[1] == "any");
        return done();
    }
    if (command == "noise" && arguments == 1 && (words[1] == "on" || words[1] == "off")) {
        Reader.SetNoise(words[1] == "on");
        return done();
    }
    if (command == "speeds" && arguments == 1) {
        // The set drops repeated speeds and the order in which they were typed.
        std::set<std::uint32_t> speeds;
        std::istringstream list(words[1]);
        // An empty item between commas fails as a number, so "9600,,115200" is refused. A comma at
        // the very end yields no further item, so "9600," means 9600 alone.
        for (std::string item; std::getline(list, item, ',');) {
            const auto speed = ParseNumber(item, 4000000);
            if (!speed || *speed == 0)
                return fail("a speed list is like 9600,115200");
            speeds.insert(static_cast<std::uint32_t>(*speed));
        }
        if (speeds.empty())
            return fail("a speed list is like 9600,115200");
        Reader.SetAnswerSpeeds(std::move(speeds));
        return done();
    }
    if (command == "key" && arguments == 2) {
        // Limiting the slot to the last one also makes the casts to a byte below exact.
        const auto slot = ParseNumber(words[1], ReaderKeySlots - 1);
        const auto key = ParseHexBytes(words[2]);
        if (!slot || !key || key->size() != 6)
            return fail("key SLOT KEYHEX: a slot 0..31 and 6 hexadecimal bytes");
        std::array<std::uint8_t, 6> bytes {};
        std::copy(key->begin(), key->end(), bytes.begin());
        if (PcscReader)
            PcscReader->LoadKey(static_cast<std::uint8_t>(*slot), bytes);
        else
            Reader.PreloadKey(static_cast<std::uint8_t>(*slot), bytes);
        return done();
    }
    if (command == "answer" && arguments == 2) {
        // dynamic_cast of a null pointer gives null, so an empty field and a card of another kind
        // end in the same error.
        auto *plus = dynamic_cast<TSimPlusCard *>(Reader.CardInField());
        if (!plus)
            return fail("no MIFARE Plus card on the reader");
        const auto number = ParseNumber(words[1], 1000000);
        const auto code = ParseHexBytes(words[2]);
        if (!number || !code || code->size() != 1)
            return fail("answer N CODE: a command number and one hexadecimal byte");
        // N counts from the card's first command inside I-blocks, not from now, unlike the counts
        // of status and drop.
        plus->AnswerAt(*number, (*code)[0]);
        return done();
    }
    if (command == "status" && arguments == 2) {
        const auto count = ParseNumber(words[1], 1000000);
        const auto code = ParseHexBytes(words[2]);
        if (!count || !code || code->size() != 1)
            return fail("status N CODE: a number of requests and one hexadecimal byte");
        Reader.AnswerStatusNext(*count, (*code)[0]);
        return done();
    }
    if (command == "drop" && arguments == 1) {
        const auto count = ParseNumber(words[1], 1000000);
        if (!count)
            return fail("drop N: a number of block writes");
        Reader.DropWritesNext(*count);
        return done();
    }
    if (command == "burst" && arguments == 1) {
        const auto count = ParseNumber(words[1], 100000);
        if (!count)
            return fail("burst N: a number of bytes");
        Reader.SendGarbageNext(*count);
        return done();
    }
    if (command == "stale" && arguments == 1) {
        const auto count = ParseNumber(words[1], 1000000);
        if (!count)
            return fail("stale N: a number of answers");
        Reader.SendStaleNext(*count);
        return done();
    }
    if (command == "on" && arguments >= 3 && (words[1] == "write" || words[1] == "request")) {
        // A block number has to fit the one byte it is compared with in the request. Block 0 is
        // allowed, while request 0 is refused because the countdown would wrap round below zero.
        const auto number = ParseNumber(words[2], words[1] == "write" ? 255 : 1000000);
        if (!number || (words[1] == "request" && *number == 0))
            return fail("on write BLOCK COMMAND, or on request N COMMAND (N from 1)");
        std::string action;
        // Puts the action back together with single spaces. It is not checked here: a mistyped
        // action is answered with "ok" now and fails unseen when the trigger runs it.
        for (std::size_t word = 3; word < words.size(); ++word)
            action += (action.empty() ? "" : " ") + words[word];
        ArmTrigger(words[1] == "write", *number, action);
        return done();
    }
    // Known commands with the wrong number of arguments, or an unexpected word such as "noise
    // maybe", end here too, hence the wording.
    return fail("unknown command or wrong arguments: " + line + " (try help)");
}

} // namespace ruzor::sim
