#pragma once

// The KIV program's application object (filled in with the service host).
class CKIVApp {
public:
    int Run(int argc, char** argv);
};
