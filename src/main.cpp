/*
 * Connects the self-test's launch hooks, then runs the application and returns its result.
 */
#include "selftest/SelfTest.h"
#include "ui/main/VostrelApp.h"

int main(int argc, char **argv)
{
    vostrel::SelfTest::connectLaunchHooks();
    return vostrel::VostrelApp::main(argc, argv);
}
