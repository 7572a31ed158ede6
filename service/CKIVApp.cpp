#include "CKIVApp.h"

int CKIVApp::Run(int, char**)
{
    return 0;
}
