// vostrel-bench: runs one engine operation on the paths it is given, so that it can be timed
// as a whole process beside the standard tool that does the same job. It links the engine
// alone, so its own start weighs little; what needs windows is in vostrel-bench-ui.
#include "BenchCommand.h"

int main(int argc, char **argv)
{
    return vostrel::bench::runCommand(argc, argv, "vostrel-bench");
}
