// zilclient: the desktop client and, with a "MySQL=" argument, the database gateway.
#include "app/Main.h"

int main(int argc, char** argv) { return ZilMain(argc, argv); }
