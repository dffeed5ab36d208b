/*
 * Works out which part of a journal the standing document lacks, then applies that part to a
 * catalogue. planReplay turns the scan's fingerprints into byte offsets, and replayJournal walks
 * those offsets in up to two phases: stretches that belong to another document first, then the
 * records that follow on from this one. Both rely on offsets from the same scan, so the plan, scan
 * and bytes passed together must belong to one journal.
 */
#include "journal/JournalReplay.h"

namespace backupfiles {

ReplayPlan planReplay(const JournalScan &scan, const QByteArray &current)
{
    // Newest first, because the same fingerprint may have been saved twice and only the later save
    // leaves out the changes made between them. With a trusted length of 500, a match ending at
    // 500 is folded, while one ending at 420 leaves 420 to 500 to replay.
    ReplayPlan plan;
    // The document a save wrote holds every change before that save.
    for (int i = scan.points.size() - 1; i >= 0; --i) {
        const JournalScan::Point &point = scan.points.at(i);
        if (point.type == RecordType::Save && point.documentFingerprint == current) {
            plan.ownFrom = point.end;
            plan.folded = point.end == scan.trustedLength;
            return plan;
        }
    }
    if (scan.documentFingerprint == current) {
        plan.ownFrom = journalMagic().size();
        return plan;
    }
    // Another document: a session that met it already replayed the records before its
    // Base over it, and went on from the catalogue that made.
    for (const JournalScan::Point &point : scan.points) {
        if (point.type == RecordType::Base && point.documentFingerprint == current) {
            plan.otherTo = point.end;
            plan.ownFrom = point.end;
            return plan;
        }
    }
    // No fingerprint matches, so the whole trusted length counts as another document's, and
    // ownFrom at its end leaves the last phase nothing.
    plan.otherTo = scan.trustedLength;
    plan.ownFrom = scan.trustedLength;
    plan.folded = scan.changes == 0;
    plan.needsBase = !plan.folded;
    return plan;
}

qint64 replayJournal(JournalBytes &bytes, const JournalScan &scan, const ReplayPlan &plan,
                     ChangeReplay &replay)
{
    const qint64 start = journalMagic().size();
    replay.expect(scan.changes);
    const auto prepare = [&replay](const Change &c) { replay.prepare(c); };
    const auto over = [&replay](ChangeReplay::Over how) {
        return [&replay, how](const Change &c) { replay.apply(c, how); };
    };
    const auto stretchOver = [](const QByteArray &base) {
        return base == unknownDocument() ? ChangeReplay::Over::OwnDocument
                                         : ChangeReplay::Over::OtherDocument;
    };
    // base is the document the stretch starting at from was recorded over, so it changes only
    // after that stretch is replayed. With Bases ending at 100 and 250 and otherTo at 400, the
    // stretches end at 100, 250 and 400.
    qint64 from = start;
    QByteArray base = scan.documentFingerprint;
    for (const JournalScan::Point &point : scan.points) {
        if (point.type != RecordType::Base || point.end > plan.otherTo)
            continue;
        const qint64 stopped =
            forEachChange(bytes, from, point.end, over(stretchOver(base)), prepare);
        // A stretch cut short ends the replay, since later changes would otherwise be applied over
        // a gap.
        if (stopped != point.end)
            return stopped;
        replay.restartComparison();
        from = point.end;
        base = point.documentFingerprint;
    }
    // Skipped when otherTo is itself the end of a Base, as the loop has then already reached it.
    if (plan.otherTo > from) {
        const qint64 stopped =
            forEachChange(bytes, from, plan.otherTo, over(stretchOver(base)), prepare);
        if (stopped != plan.otherTo)
            return stopped;
    }
    return forEachChange(bytes, qMax(plan.ownFrom, start), scan.trustedLength,
                         over(ChangeReplay::Over::OwnDocument), prepare);
}

JournalReplayed replayJournalBytes(const QByteArray &journal, const QByteArray &current,
                                   ChangeReplay &replay)
{
    MemoryBytes bytes(journal.constData(), journal.size());
    const JournalScan scan = scanJournal(bytes);
    JournalReplayed replayed;
    replayed.state = scan.state;
    if (scan.state == JournalScan::Unreadable)
        return replayed;
    const ReplayPlan plan = planReplay(scan, current);
    // Counts every change the scan found, including those the document already holds.
    replayed.changes = scan.changes;
    replayed.folded = plan.folded;
    (void)replayJournal(bytes, scan, plan, replay);
    return replayed;
}

} // namespace backupfiles
