// Random sequences of the host's store calls against a small model of what each call
// must do to the disk and to the catalogue. After every call the backup folder holds
// exactly the model's files (none lost that the host did not remove or replace) and
// the listing shows exactly the model's catalogue.
#include "support/StoreModel.h"
#include "support/TestSupport.h"

#include "backupfiles.h"

#include <random>

namespace {

using storemodel::Call;

class StoreModel : public BackupRoot
{};

TEST_F(StoreModel, RandomHostSessionsAgreeWithTheModel)
{
    // BACKUPFILES_MODEL_SESSIONS runs fewer (or more) sessions: under Wine every file
    // call costs many times what it costs natively.
    const int sessions = qEnvironmentVariableIsSet("BACKUPFILES_MODEL_SESSIONS")
                             ? qMax(1, qEnvironmentVariableIntValue("BACKUPFILES_MODEL_SESSIONS"))
                             : 60;
    const int callsPerSession = 200;
    int calls = 0;
    for (int session = 0; session < sessions; ++session) {
        // Every third session's root lies below a folder named Snapshot, which is not
        // the backup's staging folder.
        const storemodel::Scratch scratch(session % 3 == 2
                                              ? path(QStringLiteral("Snapshot/backups"))
                                              : path(QStringLiteral("backups")));
        scratch.reset();
        std::mt19937 random(1000 + session);
        const auto pick = [&random](int n) {
            return std::uniform_int_distribution<int>(0, n - 1)(random);
        };

        storemodel::Model model(scratch.root());
        BackupFilesManager *manager = scratch.create();
        ASSERT_NE(manager, nullptr);
        for (int call = 0; call < callsPerSession; ++call) {
            storemodel::Step step;
            step.a = pick(storemodel::files.size());
            step.b = pick(storemodel::files.size());
            switch (pick(40) / 5) {
            case 0: {
                step.call = Call::WriteAndUpdateFile;
                // Now and then the bytes of a file that is already there, so that a
                // staged source can be a duplicate of what it is moved over.
                if (pick(3) == 0 && !model.disk.empty())
                    step.content =
                        std::next(model.disk.begin(), pick(int(model.disk.size())))->second;
                else
                    step.content = QByteArray::number(calls).repeated(1 + call % 5);
                break;
            }
            case 1:
                step.call = Call::UpdateDir;
                step.a = pick(storemodel::directories.size());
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
                step.call = pick(5) == 0 ? Call::Reload : Call::MoveFileoutSnapshot;
                break;
            }
            ASSERT_EQ(scratch.run(manager, model, step), "")
                << "session " << session << " call " << call;
            ++calls;
        }
        ASSERT_EQ(releaseBackupFileManager(manager), 0);
    }
    std::printf("%d calls checked against the model\n", calls);
}

} // namespace
