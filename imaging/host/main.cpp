// KeenraProcess: the image filter host, a local server started per client.
#include "imaging/host/server_main.h"

int main(int argc, char** argv) { return keenra::keenra_main(argc, argv); }
