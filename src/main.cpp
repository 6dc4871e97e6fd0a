#include "ui/main/VostrelApp.h"

int main(int argc, char **argv)
{
    return vostrel::VostrelApp::main(argc, argv);
}
