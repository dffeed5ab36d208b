// A host session read from the input: store and update calls on a real backup folder,
// each compared with the model of what it must do to the disk and the catalogue.
//
// The first byte chooses the root (one of them lies below a folder named Snapshot);
// then each call takes an operation byte and two path bytes, and a write one more
// byte for its content, drawn from few enough contents that files often hold the
// same bytes.
#include "FuzzSupport.h"

#include "backupfiles.h"
#include "support/StoreModel.h"

#include <cstdio>

namespace {

using storemodel::Call;

constexpr int maxCalls = 200;

const storemodel::Scratch &scratchFor(uint8_t choice)
{
    static const storemodel::Scratch plain(QString::fromStdString(fuzz::root() + "/backups"));
    static const storemodel::Scratch belowSnapshot(
        QString::fromStdString(fuzz::root() + "/Snapshot/backups"));
    return choice & 1 ? belowSnapshot : plain;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    size_t at = 0;
    const auto next = [&]() -> uint8_t { return at < size ? data[at++] : 0; };

    const storemodel::Scratch &scratch = scratchFor(next());
    scratch.reset();
    storemodel::Model model(scratch.root());
    BackupFilesManager *manager = scratch.create();
    if (!manager)
        fuzz::fail("no manager");

    for (int call = 0; call < maxCalls && at < size; ++call) {
        const uint8_t operation = next();
        storemodel::Step step;
        step.a = next() % storemodel::files.size();
        step.b = next() % storemodel::files.size();
        switch (operation % 8) {
        case 0: {
            step.call = Call::WriteAndUpdateFile;
            const uint8_t content = next();
            step.content = QByteArray(content % 6, char('a' + content / 6 % 3));
            break;
        }
        case 1:
            step.call = Call::UpdateDir;
            step.a %= storemodel::directories.size();
            break;
        case 2:
            step.call = Call::RemoveFile;
            break;
        case 3:
            step.call = Call::CopyFile;
            break;
        case 4:
        case 5:
            step.call = Call::MoveFile;
            break;
        case 6:
            step.call = Call::MoveFileoutSnapshot;
            break;
        default:
            step.call = operation & 0x30 ? Call::MoveFileoutSnapshot : Call::Reload;
            break;
        }
        const std::string failure = scratch.run(manager, model, step);
        if (!failure.empty()) {
            std::fprintf(stderr, "call %d: %s\n", call, failure.c_str());
            fuzz::fail("the library and the model disagree");
        }
    }
    if (releaseBackupFileManager(manager) != 0)
        fuzz::fail("the release did not save");
    return 0;
}
