/*
 * Runs one program to its end in a given folder, collects its output in a log there, and reports a
 * failed start, a lost child or a bad exit through fail.
 */
#include "tools/process_spawn.h"

#include "tools/failure.h"

#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

static std::string first_line_of(const std::string& path) {
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return line;
}

void run_tool(const std::vector<std::string>& arguments, const std::string& working_directory) {
    const std::string log = working_directory + "/tool-output.txt";
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child performs these in order: stderr is duplicated once stdout is the log, so both end
    // up in it.
    posix_spawn_file_actions_addchdir_np(&actions, working_directory.c_str());
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t child;
    const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number itself, so errno is not consulted.
    if (spawned != 0) fail("cannot run " + arguments[0] + ": " + std::strerror(spawned));
    int status = 0;
    // A signal may interrupt the wait while the child still runs, so EINTR only repeats it.
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) fail("lost track of " + arguments[0]);
    }
    // A child killed by a signal has no exit status to read.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        const std::string complaint = first_line_of(log);
        fail(arguments[0] + " failed" + (complaint.empty() ? "" : ": " + complaint));
    }
}
