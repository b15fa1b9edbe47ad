// A module that the tests never load: its version block is read from the file.
#include "com/module.h"

KVCOM_VERSION_BLOCK(1, 0, 0, 1,
                    "ProductVersion\0" "1.0 Bw1\0"
                    "CompanyName\0Orvane\0");
