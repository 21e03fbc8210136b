// The role a process takes from its command line: the information options never reach Qt.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_line.h"

namespace {

// Puts a program name in front, as in a real argv, so the cases list only what follows it. The
// vector is a copy, so the insertion leaves the caller's row alone.
ProgramRole role_of(std::vector<const char*> arguments) {
    arguments.insert(arguments.begin(), "matting_tool");
    return program_role(static_cast<int>(arguments.size()), arguments.data());
}

struct RoleCase {
    std::vector<const char*> arguments;
    ProgramRole role;
};

}  // namespace

// "--worker" and "cut" decide by the first argument whatever follows, and letter case matters. The
// information options count only when they stand alone: {"--help"} is Help, while {"--help", "x"}
// opens the window.
TEST(ProgramRole, FromTheFirstArgument) {
    const std::vector<RoleCase> cases = {
        {{}, ProgramRole::Window},
        {{"-platform", "xcb"}, ProgramRole::Window},
        {{"--worker"}, ProgramRole::Worker},
        {{"--worker", "--version"}, ProgramRole::Worker},
        {{"--worker", "--help"}, ProgramRole::Worker},
        {{"cut"}, ProgramRole::Cut},
        {{"cut", "--help"}, ProgramRole::Cut},
        {{"cut", "-b", "blue", "a.mp4"}, ProgramRole::Cut},
        {{"--worker", "cut"}, ProgramRole::Worker},
        {{"-platform", "cut"}, ProgramRole::Window},
        {{"Cut"}, ProgramRole::Window},
        {{"--version"}, ProgramRole::Version},
        {{"--help"}, ProgramRole::Help},
        {{"-h"}, ProgramRole::Help},
        // Followed by anything, they are Qt's arguments as before.
        {{"--version", "-platform"}, ProgramRole::Window},
        {{"--help", "x"}, ProgramRole::Window},
        {{"-version"}, ProgramRole::Window},
        {{"--versions"}, ProgramRole::Window},
    };
    for (const RoleCase& c : cases) {
        // Rebuilds the command line for the failure message, since the loop gives the cases no
        // names.
        std::string line;
        for (const char* a : c.arguments) line += std::string(a) + " ";
        EXPECT_EQ(role_of(c.arguments), c.role) << "arguments: " << line;
    }
}

TEST(ProgramRole, VersionLineNamesTheProjectVersion) {
    // The expected version comes from a build definition, so a new release needs no change here.
    EXPECT_EQ(version_line(), std::string("matting_tool ") + MATTING_PROJECT_VERSION + "\n");
}
