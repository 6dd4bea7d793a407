#include "paths/volume_permissions.h"

#include <winternl.h>

// From the driver kit's wdm.h: the device is reached through a redirector.
enum { REMOTE_DEVICE = 0x00000010 };

static bool keeps_access_lists(HANDLE handle) {
    DWORD flags = 0;
    if (!GetVolumeInformationByHandleW(handle, nullptr /* lpVolumeNameBuffer */, 0 /* nVolumeNameSize */,
                                       nullptr /* lpVolumeSerialNumber */, nullptr /* lpMaximumComponentLength */,
                                       &flags, nullptr /* lpFileSystemNameBuffer */, 0 /* nFileSystemNameSize */)) {
        return false;
    }
    return (flags & FILE_PERSISTENT_ACLS) != 0;
}

// Asked of the device, not the path: a drive letter mapped to a share, a
// WebDAV folder and a \\server\share path all go through a redirector.
static bool is_local(HANDLE handle) {
    IO_STATUS_BLOCK status_block = {};
    FILE_FS_DEVICE_INFORMATION device = {};
    const NTSTATUS status =
        NtQueryVolumeInformationFile(handle, &status_block, &device, sizeof device, FileFsDeviceInformation);
    return status >= 0 && (device.Characteristics & REMOTE_DEVICE) == 0;
}

bool volume_keeps_permissions(HANDLE handle) {
    return keeps_access_lists(handle) && is_local(handle);
}
