// The tool's commands, one function each.
#ifndef BACKUPFILES_TOOL_COMMANDS_H
#define BACKUPFILES_TOOL_COMMANDS_H

#include "Cli.h"

namespace tool {

int runDemo(const Command &command, const Arguments &arguments);
int runLs(const Command &command, const Arguments &arguments);
int runTree(const Command &command, const Arguments &arguments);
int runStat(const Command &command, const Arguments &arguments);
int runCheck(const Command &command, const Arguments &arguments);
int runVerify(const Command &command, const Arguments &arguments);
int runRebuild(const Command &command, const Arguments &arguments);
int runRestore(const Command &command, const Arguments &arguments);
int runRecover(const Command &command, const Arguments &arguments);
int runDiff(const Command &command, const Arguments &arguments);

} // namespace tool

#endif // BACKUPFILES_TOOL_COMMANDS_H
