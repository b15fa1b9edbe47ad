// The program's version information, read back at run time from the program's own file for
// the splash and the about box. Major 1, minor 0, revision 0 (the third field is unused).
#include "com/module.h"

KVCOM_VERSION_BLOCK(1, 0, 0, 0,
                    "CompanyName\0Orvane\0"
                    "FileDescription\0Crewhours\0"
                    "FileVersion\0" "1.0.0\0"
                    "InternalName\0timesheet\0"
                    "LegalCopyright\0Copyright (C) Orvane\0"
                    "OriginalFilename\0timesheet\0"
                    "ProductName\0Crewhours\0"
                    "ProductVersion\0" "1.0.0\0");
