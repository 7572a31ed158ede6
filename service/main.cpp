#include "CKIVApp.h"

#include <csignal>

int main(int argc, char** argv)
{
    // Peers that go away must not end the service; writes report EPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    CKIVApp app;
    return app.InitInstance(argc, argv);
}
