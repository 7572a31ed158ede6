// KIV_Status: the status console of a KIV service.
#include "CKIV_StatusApp.h"

int main(int argc, char** argv)
{
    CKIV_StatusApp app(argc, argv);
    return app.Run();
}
