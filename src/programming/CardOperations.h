#pragma once

#include "CardLayouts.h"
#include "CardRegister.h"
#include "Dialogs.h"
#include "Geometry.h"
#include "NumberHolding.h"
#include "OperationSeams.h"
#include "ReaderLink.h"
#include "ReaderSettings.h"
#include "SharedRun.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ruzor {

// What recognition learnt of block 4 for the initialisation cards.
enum InitMarkValue : std::uint8_t {
    // Block 4 did not open with the transport key.
    imNone = 0,
    // Block 4 opened with the transport key.
    imTransportBlock = 1,
    // Block 4 opened with the transport key and holds an initialisation block of the cell set.
    imOwnCell = 2,
};

// The values of the create group that a working card is made from.
struct CreateGroup
{
    std::int32_t Facility = 0;
    std::uint16_t Code = 0;
    // Up to 8 hexadecimal bytes; bytes the text does not reach are 0.
    std::string MaskText = "00.00.00.00.00.00.00.00";
    // Step code and counter on after each card written.
    bool Increment = true;
    // The cards written with stepping on.
    std::uint16_t Counter = 0;
};

enum class OperationOutcome : std::uint8_t {
    // The card holds what the operation writes.
    ooDone,
    // The settings ask for nothing to be written.
    ooSkipped,
    // A settings check failed, or the card is of a kind the operation does not take; the card
    // was not touched.
    ooRefused,
    // A write or read failed, or the card could not be converted; the operator has been told.
    ooFailed,
    // The operator answered Cancel; the card was not touched.
    ooCancelled,
    // The work block of a card of the system holds something already, and the caller keeps such
    // cards; the card was not touched.
    ooOccupied,
    // Another card holds the number, and the caller does not issue it again; the card was not
    // touched.
    ooHeld,
    // The card was written and could not be read afterwards (it left the field, or the reader
    // stopped answering): it may carry what was written. Or it was written and the register did
    // not take the entry's outcome. Its register entry stays pending, and its number held, until
    // the card is recognised again.
    ooUnconfirmed,
};

// Whether making a working card writes over a work block that holds something already: a
// working number, or an initialisation block for system readers.
enum class WorkBlockOverwrite : std::uint8_t {
    woAlways,
    woOnlyEmpty,
};

// What making a working card does with a number that another card holds.
enum class HeldNumber : std::uint8_t {
    // The operator is asked whether to issue it again.
    hnAsk,
    // The card is not written.
    hnRefuse,
    // The number is issued again on purpose.
    hnReissue,
    // The code steps on to the next one that no card holds, the counter staying; with stepping
    // off, or at the last code, the card is not written.
    hnSkip,
};

// A number passed over because another card holds it.
struct SkippedNumber
{
    // The code typed, and the number it makes on the card, which the holder holds.
    std::uint16_t Code = 0;
    NumberHolder Holder;
    CardNumber Number;
};

// What the test dump found.
enum class DumpOutcome : std::uint8_t {
    // A settings check failed; nothing was read and the log is as it was.
    doRefused,
    doNoCard,
    doNotClassic,
    doListed,
};

// One sector of the test dump: the key-table entry whose key opened its first data block, if
// any, and the label the log gives it.
struct DumpedSector
{
    std::optional<std::uint8_t> OpenedBy;
    std::string Label;
};

struct CardDump
{
    DumpOutcome Outcome = DumpOutcome::doRefused;
    std::uint8_t Sak = 0;
    std::vector<std::uint8_t> Uid;
    std::vector<DumpedSector> Sectors;
};

// The UID of a card in the reader's field, 4, 7 or 10 bytes.
using CardUid = std::vector<std::uint8_t>;

// Whether the reader answered a look for a card.
enum class LinkState : std::uint8_t {
    rlAnswered,
    // The link failed: the reader is unplugged or does not answer, and no card could be seen.
    rlMissing,
};

// What a look for a card found: the UID of the card in the field, or nothing.
struct CardLook
{
    std::optional<CardUid> Uid;
    LinkState Link = LinkState::rlAnswered;
};

// What reading a working card back found.
struct WorkingCardCheck
{
    // The card written was read: detected with its UID, and its work block read or refused by
    // every key. When it was not, whether it carries the number is not known.
    bool Read = false;
    // The work block opened with the system key and holds exactly the block that was meant.
    bool Matches = false;
    // What the work block read shows; nothing when it could not be read with the system key.
    std::optional<WorkingCardFields> Found;
};

// The two initialisation cards.
enum class InitCardKind : std::uint8_t {
    // The initialisation block in block 4, sector 1 with the transport key.
    ikNewReaders,
    // The initialisation block in the work block, the work sector with the system key.
    ikSystemReaders,
};

struct WorkingCardResult
{
    OperationOutcome Outcome = OperationOutcome::ooRefused;
    // The code and the counter the create group shows for the next card.
    std::uint16_t Code = 0;
    std::uint16_t Counter = 0;
    // The code the card got, or was to get: the group's code, past the codes skipped.
    std::uint16_t WrittenCode = 0;
    // The number as the card carries it, or was to carry it, which the register records: the
    // group's values as the interface width and the working block keep them. It may differ from
    // the values typed (WrittenAsTyped).
    std::optional<CardNumber> Number;
    // The numbers skipped, in order.
    std::vector<SkippedNumber> Skipped;
    // The card that holds the number, when the outcome is ooHeld or the operator cancelled.
    std::optional<NumberHolder> HeldBy;
    // What reading the card back found, when it was asked for and the write was done.
    std::optional<WorkingCardCheck> Check;
    // Why the register did not take the card's entry, when it did not; the card was not touched.
    std::optional<std::string> RegisterProblem;
    // The check of the settings gathered first; the card was not touched when it failed.
    SettingsCheck Gathering = SettingsCheck::scPassed;
    // The entries left pending earlier that the operation's recognitions settled from what the
    // card holds, as they stood before.
    std::vector<RegisterEntry> Settled;
    // What the card is, when it was refused as a card of the system that takes no number: an
    // initialisation card for new readers, as the warning named it.
    std::optional<std::string> RefusedAs;
};

// Whether making a working card reads the card back before its entry is settled: done only
// when the card carries the number.
enum class WorkingReadBack : std::uint8_t {
    wrNone,
    wrCheck,
};

// Why a card read back does not carry its number, in a few words: "reads back 10:499 mask ...",
// "does not read back", or, for a card that could not be read, that it is unconfirmed.
[[nodiscard]] std::string ReadBackFailure(const WorkingCardCheck &check);

// What a batch and the command line say of a card whose write could not be confirmed.
inline constexpr const char *UnconfirmedText = "unconfirmed: lay the card again to settle it";

// The operations on the card on the reader, for every front end. Each runs to its end on the
// caller's thread, blocking on every reader exchange. Each gathers the operator's settings
// first and stops without touching the card when a check fails; the writing ones end by
// releasing the card and recognising it once more, so the card status shows the card as the
// operation left it. The operator hears of every failure through the dialogs.
//
// Every writing operation records itself in the register: an entry opened as pending before its
// first write to the card, settled as done or failed before the operator hears the outcome. A
// register that refuses the entry refuses the operation, the card untouched. Recognition settles
// the entries a program left pending on the card from what the card holds.
class TCardOperations
{
public:
    TCardOperations(ReaderLink &kestLib, SettingsSource &settingsSource, Dialogs &dialogs,
                    OperationView &view);
    TCardOperations(const TCardOperations &) = delete;
    TCardOperations &operator=(const TCardOperations &) = delete;

    // Records every write from now on in cardRegister, which must outlive the operations; until
    // then nothing is recorded.
    void RecordIn(CardRegister &cardRegister);
    // Draws the codes that a working card skips, as other cards hold them, from codes instead of
    // stepping on: the readers of one run then skip within the run's stream. codes must outlive
    // the operations.
    void DrawCodesFrom(CodeSource &codes);

    // Takes the operator's settings into Settings and the key table.
    [[nodiscard]] SettingsCheck GatherSettings();

    // Names the kind of the card on the reader and shows it as the card status; leaves InitMark,
    // the card selected and authenticated where a read succeeded, and the last block read in
    // the receive buffer. Uses the settings of the last gathering.
    [[nodiscard]] CardKind RecogniseCard();
    // Shows the working block in the receive buffer in the card status and the check fields;
    // returns what it shows, nothing when a settings check failed.
    std::optional<WorkingCardFields> ShowWorkingCard();

    // Gathers and recognises the card, leaving it selected; nothing when a check failed.
    std::optional<CardKind> ReadCard();
    // Makes the card on the reader a working card from the create group: a clean card gets the
    // system key in its work sector first, a card that opens with the system key keeps its
    // trailer. A number that another card holds is dealt with as held says, before any write.
    [[nodiscard]] WorkingCardResult
    MakeWorkingCard(const CreateGroup &group,
                    WorkBlockOverwrite overwrite = WorkBlockOverwrite::woAlways,
                    HeldNumber held = HeldNumber::hnAsk,
                    WorkingReadBack readBack = WorkingReadBack::wrNone);

    // MakeWorkingCard for a card of a series, which reads the card back, as few requests as a
    // fresh card needs: each sector opened once, with the transport key first, only the blocks
    // the decision needs read, and the card read back with the system key. At the first sign of
    // another card, or of a card no longer as it was found, the card is looked for afresh and made
    // as MakeWorkingCard makes it. Either way the card, the dialogs, the card status and the
    // register end as MakeWorkingCard leaves them. The card must have been found by a look for a
    // card just before, else it is made as MakeWorkingCard makes it.
    [[nodiscard]] WorkingCardResult
    MakeSeriesWorkingCard(const CreateGroup &group, WorkBlockOverwrite overwrite, HeldNumber held);

    // Releases the card and looks for one afresh: the UID of the card in the field, or nothing.
    // A halt and a detection, so that a card swapped since the last look is seen; the card found
    // stays selected, and the next operation takes it as found.
    [[nodiscard]] std::optional<CardUid> PresentCard();
    // PresentCard that tells a reader that does not answer from a field without a card, and
    // spends no detection on a reader that failed the halt.
    [[nodiscard]] CardLook LookForCard();
    // Reads the work block of the card on the reader afresh, released and selected again so that
    // no state of the reader's or ours stands in for the card, and compares it with the working
    // block the create group makes under the settings of the last gathering. Shows nothing. A
    // card other than the one written last is not read.
    [[nodiscard]] WorkingCardCheck ReadBackWorkingCard(const CreateGroup &group);

    // Makes the card on the reader a programming card: the settings with the system key in
    // block 4, the create group's mask, facility and code in block 5, sector 1 keyed with the
    // programming key unless the card is one already.
    OperationOutcome MakeProgrammingCard(const CreateGroup &group);
    // Loads the settings and the create group's values back from a programming card and shows
    // the sum of its two blocks; the card stays selected. A settings block with fields the
    // settings tab cannot show as they stand is named to the operator in a warning.
    OperationOutcome LoadProgrammingCard();
    // Takes the settings block in the receive buffer into Settings and shows it as the operator's
    // settings; returns the fields that could not be shown as they stand (UnshownSettings).
    std::vector<std::string> ApplySettingsBlock();

    // Writes the cell behind the initialisation marker for a new reader or a system reader.
    OperationOutcome MakeInitCard(InitCardKind kind);
    // Makes the service card: sector 1 keyed with the D key, the D marker in blocks 4 and 5.
    OperationOutcome MakeDCard();
    // Clears what the system wrote on the card and gives its sector the transport key back; a
    // programming card only after two confirmations.
    OperationOutcome RemoveCard();

    // Personalises a MIFARE Plus card in security level 0 into level 1 (every AES key the
    // published default, every sector trailer the transport configuration) and checks the result
    // by recognition, which must find a clean card: "ОK!" or the final check's error, after any
    // error of the conversion itself. Done only for a card that took the commit, or was
    // personalised before, and passes the check.
    OperationOutcome ConvertToSl1();

    // Lists the card on the reader in the test log, sector by sector with the key that opens
    // it, line by line as the sectors are read. Writes nothing to the card.
    CardDump DumpCard();

    ReaderSettings Settings;
    InitMarkValue InitMark = imNone;

private:
    // Passes the operator's dialogs through, keeping the text of the last error for the register.
    class TNotedDialogs final : public Dialogs
    {
    public:
        explicit TNotedDialogs(Dialogs &dialogs) : Operator(dialogs) { }
        void ShowError(const std::string &text) override;
        void ShowWarning(const std::string &text) override;
        void ShowInformation(const std::string &text) override;
        [[nodiscard]] DialogAnswer AskOkCancel(const std::string &text) override;

        std::string LastError;

    private:
        Dialogs &Operator;
    };

    // What recognition found beyond the kind, for settling pending entries.
    struct RecognitionFindings
    {
        // A card was detected: its UID is in the card state.
        bool Detected = false;
        // The card answered every read to the end, each with its block or with a refusal of every
        // key: what was found is what the card holds. A card that left the field, or a reader
        // that stopped answering, leaves the findings short.
        bool Conclusive = false;
        std::optional<WorkingCardFields> Working;
        // The work block as read with the system key.
        std::optional<CardBlockBytes> SystemWorkBlock;
        bool SystemInitBlock = false;
    };

    // Holds the work block at a value for the length of an operation, through every gathering
    // in it, and puts the operator's block back at its end.
    class TWorkBlockHold
    {
    public:
        TWorkBlockHold(TCardOperations &operations, std::uint8_t block);
        ~TWorkBlockHold();
        TWorkBlockHold(const TWorkBlockHold &) = delete;
        TWorkBlockHold &operator=(const TWorkBlockHold &) = delete;

    private:
        const std::uint8_t Saved;
        TCardOperations &Operations;
    };
    // Writes with the work block held at block, then releases the card and recognises it with
    // the operator's block back, on every path.
    template<typename Write> OperationOutcome WithWorkBlockHeld(std::uint8_t block, Write write);

    [[nodiscard]] CardKind RecogniseKind();
    // Marks the start of an operation. A card the last operation left selected may have been
    // taken off and another laid meanwhile, so it is detected afresh before it is read; a card
    // that PresentCard found just before is taken as found.
    void BeginOperation();
    // Step one of looking at the card on the reader: a read of block 4 that keeps a card still
    // selected and makes one gone be detected afresh; a card left by an earlier operation that
    // the read had to select again is let go, to be detected afresh too.
    void ProbeSelection();
    // A read by recognition; notes in the findings when the card or the reader failed it.
    [[nodiscard]] Result RecognitionRead(std::uint8_t block);
    // Whether a block read that ended with read tells what the card holds: the block, or a
    // refusal of every key by the card still selected, with no answer lost on the way.
    [[nodiscard]] bool AnsweredByTheCard(Result read, std::uint32_t answersLostBefore) const;
    // The recognition lost its card part-way on a reader that may have selected another since.
    [[nodiscard]] bool LostTheCard() const;
    // Detects the card in the field after a halt: its UID, or nothing.
    [[nodiscard]] std::optional<CardUid> DetectedUid();
    // The UID of the card detected last, as the register keeps it.
    [[nodiscard]] std::string CardUidText() const;
    // Opens the register's entry for the card detected last; false when the register refused
    // it, which the operator has been told.
    [[nodiscard]] bool OpenEntry(RegisterOperation operation,
                                 std::optional<CardNumber> number = std::nullopt);
    // Opens an entry in the register, unless the register failed already in this operation:
    // then its problem again, without asking, as a server that holds a lock costs its time-out
    // at every call.
    // The entry of the card in the reader, with what its recognition found it carries.
    [[nodiscard]] EntryToOpen EntryOfCard(RegisterOperation operation,
                                          std::optional<CardNumber> number) const;
    [[nodiscard]] OpenedEntry OpenInRegister(const EntryToOpen &entry, bool reissue);
    // Opens the entry of a working card that gets the group's number as held says; the group's
    // code may step past held numbers. False when nothing may be written, with the outcome in
    // result.
    // The code a working card tries after a held one, or nothing when it can try no other.
    [[nodiscard]] std::optional<std::uint16_t> CodeAfterHeld(const CreateGroup &group);
    [[nodiscard]] bool OpenWorkingEntry(CreateGroup &group, HeldNumber held,
                                        WorkingCardResult &result);
    // Settles the open entry, if any: done for ooDone and ooSkipped, failed for anything else
    // with failure, or else the last error shown. Returns the register's problem, empty when
    // settled.
    [[nodiscard]] std::string SettleEntry(OperationOutcome outcome,
                                          const std::string &failure = {});
    // Settles the open entry, if any, telling the operator when the register did not take it.
    void EndEntry(OperationOutcome outcome);
    // Settles the open entry, if any, as SettleEntry does, then tells the operator text, when
    // there is one, and then whether the register did not take the entry. The outcome, but
    // ooUnconfirmed for a card done whose entry the register did not take: it stays pending.
    OperationOutcome Conclude(OperationOutcome outcome, const char *text,
                              const std::string &failure = {});
    // Concludes with done and text.
    OperationOutcome Succeed(const char *text);
    // Settles what the register holds pending for the card just recognised from what it holds.
    void SettlePending(CardKind kind);
    // Whether the card just recognised carries the working card the group makes: the read back
    // of a single card, which the closing recognition makes.
    [[nodiscard]] WorkingCardCheck CheckFromRecognition(const CreateGroup &group) const;
    // Settles the working card's entry from what the card was read carrying and tells the
    // operator: done and "OK" when it carries the number, failed when it was read without it or
    // no write reached it, left pending when it could not be read.
    void SettleWorkingCard(WorkingCardResult &result, const CreateGroup &group);
    // How making a working card ends once it has written: the card read back with the system key
    // and taken as the closing recognition would find it, or recognised again.
    enum class WorkingClose : std::uint8_t {
        wcRecognition,
        wcSystemKey,
    };
    // MakeWorkingCard once the settings are gathered: recognises the card, writes it as its kind
    // asks and concludes.
    [[nodiscard]] WorkingCardResult MakeRecognisedCard(const CreateGroup &group,
                                                       WorkBlockOverwrite overwrite,
                                                       HeldNumber held, WorkingReadBack readBack,
                                                       WorkingCardResult result);
    // Block 4 and the work block opened with the transport key alone and empty, as on a fresh
    // card; false at the first that is not.
    [[nodiscard]] bool ReadsAsFresh();
    // Takes a card that ReadsAsFresh as recognition would find it: a clean card, block 4 read
    // with the transport key; settles what the register holds pending for it.
    void TakeAsFresh();
    // Opens the register's entry and writes the card as its kind asks, or refuses it.
    void ActOnCard(CardKind card, CreateGroup &numbered, WorkBlockOverwrite overwrite,
                   HeldNumber held, WorkingCardResult &result);
    // WriteWorkingCard, keeping the numbers skipped and the number of the entry.
    void WriteNumber(const CreateGroup &numbered, WorkingCardResult &result);
    // Reads the card back, settles its entry and tells the operator, as close says.
    [[nodiscard]] WorkingCardResult ConcludeWorkingCard(const CreateGroup &numbered,
                                                        WorkingReadBack readBack,
                                                        WorkingClose close,
                                                        WorkingCardResult result);
    // The work block read with the system key alone holds the block the group makes: the check
    // goes into the result, and the card is noted and shown as the closing recognition would.
    // False, with nothing noted, when it does not.
    [[nodiscard]] bool ReadsBackAsWritten(const CreateGroup &group, WorkingCardResult &result);
    // Notes and shows the work block in the receive buffer, read with the system key.
    void NoteSystemWorkBlock();
    [[nodiscard]] WorkingCardResult WriteWorkingCard(const CreateGroup &group);
    // The working block the create group makes under the current settings.
    [[nodiscard]] CardBlockBytes WorkingBlockOf(const CreateGroup &group) const;
    [[nodiscard]] DumpedSector DumpSector(std::uint8_t sector);
    [[nodiscard]] OperationOutcome WriteProgrammingCard(const CreateGroup &group,
                                                        std::uint8_t operatorsWorkBlock);
    [[nodiscard]] OperationOutcome WriteInitCard(InitCardKind kind);
    [[nodiscard]] OperationOutcome WriteDCard();
    [[nodiscard]] OperationOutcome WriteDBlocks();
    [[nodiscard]] OperationOutcome ClearSector1();
    // Writes the image to a block, or says "Ошибка записи"; the image stays in TxBuffer.
    [[nodiscard]] bool WriteImage(std::uint8_t block);
    // Writes a sector trailer of key A, byte 9 and key B (the image in TxBuffer that
    // WriteTrailer takes), or says "Ошибка записи".
    [[nodiscard]] bool WriteTrailerImage(std::uint8_t sector, const MifareKey &keyA,
                                         std::uint8_t trailerByte, const MifareKey &keyB);
    // Puts the block into the image.
    void PrepareImage(std::span<const std::uint8_t, BlockSize> block);
    void ClearBlockImage();
    // Releases the card and recognises it afresh, for the card status.
    void EndWithRecognition();
    // Tells the operator that the card is of a kind the operation does not take: a warning for a
    // programming card or a D card, an error for any other kind.
    [[nodiscard]] OperationOutcome RefuseCard(CardKind kind);

    ReaderLink &KestLib;
    SettingsSource &Source;
    TNotedDialogs OperatorDialogs;
    OperationView &View;
    TNoRegister NoRegister;
    CardRegister *Register = &NoRegister;
    // The stream of codes the working cards skip to; none: each steps on by one.
    CodeSource *SkipCodes = nullptr;
    // The entry of the operation under way, until it is settled, and the card it names.
    std::optional<RegisterEntryId> OpenedEntryId;
    std::string OpenedEntryUid;
    // A write command went to the reader since the entry was opened: from then on only reading
    // the card tells whether it took it.
    bool WriteSent = false;
    // PresentCard found the card selected now, since the last operation began.
    bool FreshlySelected = false;
    // The card selected was left so by an earlier operation.
    bool SelectionCarried = false;
    // The pending entries the recognitions of the operation under way have settled.
    std::vector<RegisterEntry> SettledByRecognition;
    // The register's problem in the operation under way, once it had one.
    std::string RegisterFailure;
    RecognitionFindings Findings;
    // The work block an operation holds, kept through the gatherings inside it.
    std::optional<std::uint8_t> HeldWorkBlock;
    // The cell of the initialisation block for new readers that recognition found in block 4, of
    // any cell; InitMark tells the block of the cell set apart only.
    std::optional<std::uint8_t> NewReadersCell;
};

} // namespace ruzor
