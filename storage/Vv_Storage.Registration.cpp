/*
 * Registers the program's connection classes in a fixed order, folders first.
 */
#include "Vv_Storage.Registration.h"

#include "Vv_Storage.FileSystemConnection.h"
#include "Vv_VeltaStorage.WebDAV.h"

void RegisterConnectionClasses()
{
    RegisterFileSystemConnectionClasses();
    RegisterVeltaStorageWebDAVClasses();
}
