// recover: the catalogue a dead session's journal leaves, written by the library itself:
// a creation, which replays the journal, and a release, which writes the document and
// removes the journal.
#include "Commands.h"
#include "Show.h"

#include "backupfiles.h"
#include "platform/AtomicFile.h"

#include <QFileInfo>
#include <QSet>

namespace tool {

namespace {

// Counts of distinct names: one listed in two places counts once. From a, b to b, c with b grown
// from 10 to 12 bytes, this gives 1 added (c), 1 removed (a) and 1 changed (b).
struct Brought
{
    qint64 added = 0, removed = 0, changed = 0;
};

// Name by name, as a host looks the entries up: what the second catalogue has that the
// first has not, has no more, or holds otherwise.
Brought compareByName(const Catalogue &before, const Catalogue &after)
{
    Brought brought;
    // Top-level names and those inside directories go into one set, so where an entry is listed
    // does not count: one that only moved, with its record unchanged, adds to none of the three
    // counts.
    const auto names = [](const Catalogue &catalogue) {
        QSet<QString> all;
        const Listing top = catalogue.topLevel();
        for (int i = 0; i < top.size(); ++i) {
            const QString name = top.name(i);
            all.insert(name);
            const Listing children = catalogue.directory(name);
            for (int j = 0; j < children.size(); ++j)
                all.insert(children.name(j));
        }
        return all;
    };
    const QSet<QString> had = names(before);
    const QSet<QString> has = names(after);
    for (const QString &name : has) {
        Record was, is;
        // A name that was listed but had no record to find counts as added, since there is nothing
        // to compare it with.
        if (!had.contains(name) || !before.find(name, &was)) {
            ++brought.added;
            continue;
        }
        after.find(name, &is);
        if (was.isDirectory != is.isDirectory || was.size != is.size || was.time != is.time)
            ++brought.changed;
    }
    for (const QString &name : had)
        brought.removed += has.contains(name) ? 0 : 1;
    return brought;
}

} // namespace

// The order matters: the release rewrites the document, so the old state has to be read before the
// manager is made, and the new one after the release.
int runRecover(const Command &command, const Arguments &arguments)
{
    QString root, id, error;
    if (!backupArguments(arguments, &root, &id, &error))
        return usageError(command, error);
    const QString document = backupPath(root, id, QStringLiteral(".xml"));
    const QString journal = document + QStringLiteral(".journal");
    // Leaving before any manager exists is what keeps the document untouched here, as a release
    // would write it again.
    if (!QFileInfo::exists(journal)) {
        summary(QStringLiteral("recover: there is no session journal %1; %2 stands as the last "
                               "release wrote it, and nothing was changed")
                    .arg(journal, document));
        return Done;
    }
    Reading reading = Reading::Missing;
    // A missing document is accepted, as the session may have died before its first release. The
    // empty catalogue then stands for the state before, and whatever the journal brings counts as
    // added.
    std::unique_ptr<Catalogue> before =
        openDocument(document, QStringLiteral("catalogue document"), true, &reading);
    // Only a refused document may go on, because the library has a way to deal with it. One that
    // cannot be read ends the command before anything is written.
    if (!before && reading != Reading::Refused)
        return Failure;
    if (!before) {
        // The library keeps such a document under the first free of "<id>.xml.damaged",
        // "-2", "-3"... and starts afresh.
        before.reset(new Catalogue);
        // Asked before the creation: once the library has moved the document there, that name is
        // taken and the answer would be another one.
        const QString aside = backupfiles::asideName(document);
        printError(QStringLiteral("backupfiles: note: the library starts from an empty "
                                  "catalogue and keeps the damaged document as %1.")
                       .arg(aside.isEmpty() ? document + QStringLiteral(".damaged") : aside));
    }

    // The converted strings are temporaries that live until the call returns, so their constData()
    // pointers must not be kept for later.
    BackupFilesManager *manager =
        creatBackupFileManager(toHost(root).constData(), toHost(id).constData());
    if (!manager)
        return fail(QStringLiteral("the library made no manager for %1; nothing was changed.")
                        .arg(document));
    if (releaseBackupFileManager(manager) != BackupFilesOk)
        return fail(QStringLiteral("the library could not write %1; the journal %2 stays for the "
                                   "next creation.")
                        .arg(document, journal));
    // Read back from the disk, so the counts tell what was really written. After a successful
    // release a missing document is a failure, hence false here.
    std::unique_ptr<Catalogue> after =
        openDocument(document, QStringLiteral("catalogue document"), false);
    if (!after)
        return Failure;
    const Brought brought = compareByName(*before, *after);
    const QString counts = QStringLiteral("%1 added, %2 removed, %3 changed")
                               .arg(brought.added)
                               .arg(brought.removed)
                               .arg(brought.changed);
    // Both pointers are null after these moves, so the comparison has to come first.
    Catalogue::keepUntilExit(std::move(before));
    Catalogue::keepUntilExit(std::move(after));
    // This second look decides the exit code: a journal that outlives the release was not taken by
    // this manager, and Finding tells that from a finished recovery.
    if (QFileInfo::exists(journal)) {
        summary(QStringLiteral("recover: %1 still stands: a session of this backup is running "
                               "and holds it (its release writes its changes), so %2 was "
                               "written without them (%3)")
                    .arg(journal, document, counts));
        return Finding;
    }
    summary(QStringLiteral("recover: %1 now holds what the journal %2 brought back: %3")
                .arg(document, journal, counts));
    return Done;
}

} // namespace tool
