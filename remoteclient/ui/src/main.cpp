// KVRLAClient: the remote-access client, a local server of KVAppClientH with its console.
#include "com/object.h"
#include "program.h"

KVCOM_DEFINE_MODULE(nullptr)

int main(int argc, char** argv) { return kvrlaclient::ui::RunProgram(argc, argv); }
