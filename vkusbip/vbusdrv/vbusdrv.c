/* vbusdrv.sys: a stand-in for the virtual USB bus driver, loaded by Wine's
 * winedevice as a kernel driver, so that the import's real Win32 code (the
 * SetupAPI search, CreateFileW, DeviceIoControl, ReadFile, WriteFile) runs
 * against a device.
 *
 * The bus device keeps to the driver's promises: a port map of 128 bytes, a
 * 16-byte plug-in record that ties a port to the handle that sent it, one
 * whole request per read (queued until a read takes it), one reply per
 * write, and the port freed (its pending read cancelled) when that handle
 * is closed.  A second device, the test control, plays the USB side: it
 * injects requests for a port, hands out the replies written on a port and
 * the plug-in records, and marks ports used. */
#include <ntddk.h>

#include "vbusdrv_ioctl.h"

#define PORTS 128
#define TAG 0x6273766b /* "kvsb" */
#define PLUGIN_SIZE 16
#define IOCTL_PORT_MAP 0x2A400C
#define IOCTL_PLUGIN 0x2A4000

typedef struct blob {
  struct blob *next;
  ULONG size;
  UCHAR bytes[1];
} blob;

typedef struct {
  PFILE_OBJECT owner; /* the handle that plugged the port */
  UCHAR used;         /* marked by the test control */
  PIRP pendingRead;
  blob *queue;   /* requests waiting for a read, oldest first */
  blob *replies; /* replies written, oldest first */
} portState;

static portState g_ports[PORTS];
static UCHAR g_plugins[PORTS * PLUGIN_SIZE];
static ULONG g_pluginCount;
static KSPIN_LOCK g_lock;
static PDEVICE_OBJECT g_bus, g_control;

static blob *newBlob(const void *bytes, ULONG size) {
  blob *b = (blob *)ExAllocatePoolWithTag(NonPagedPool, sizeof(blob) + size, TAG);
  if (!b) return NULL;
  b->next = NULL;
  b->size = size;
  RtlCopyMemory(b->bytes, bytes, size);
  return b;
}

static void append(blob **list, blob *b) {
  while (*list) list = &(*list)->next;
  *list = b;
}

static void freeAll(blob **list) {
  while (*list) {
    blob *next = (*list)->next;
    ExFreePoolWithTag(*list, TAG);
    *list = next;
  }
}

static NTSTATUS finish(PIRP irp, NTSTATUS status, ULONG_PTR information) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

/* Completes a read with one request; the request is freed. */
static void completeRead(PIRP read, blob *request) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(read);
  ULONG n = request->size;
  NTSTATUS status = STATUS_SUCCESS;
  if (n > stack->Parameters.Read.Length) {
    n = stack->Parameters.Read.Length;
    status = STATUS_BUFFER_OVERFLOW;
  }
  RtlCopyMemory(read->AssociatedIrp.SystemBuffer, request->bytes, n);
  ExFreePoolWithTag(request, TAG);
  finish(read, status, n);
}

/* Takes the port's pending read for completion; NULL when there is none or
 * its cancellation has begun (the cancel routine then completes it). */
static PIRP takeRead(int port) {
  PIRP read = g_ports[port].pendingRead;
  g_ports[port].pendingRead = NULL;
  if (read && !IoSetCancelRoutine(read, NULL)) read = NULL;
  return read;
}

static void WINAPI cancelRead(PDEVICE_OBJECT device, PIRP irp) {
  KIRQL irql;
  int i;
  (void)device;
  IoReleaseCancelSpinLock(irp->CancelIrql);
  KeAcquireSpinLock(&g_lock, &irql);
  for (i = 0; i < PORTS; ++i)
    if (g_ports[i].pendingRead == irp) g_ports[i].pendingRead = NULL;
  KeReleaseSpinLock(&g_lock, irql);
  finish(irp, STATUS_CANCELLED, 0);
}

static int portOf(PFILE_OBJECT file) {
  int i;
  for (i = 1; i < PORTS; ++i)
    if (g_ports[i].owner == file) return i;
  return 0;
}

static NTSTATUS busRead(PIRP irp, PFILE_OBJECT file) {
  KIRQL irql;
  blob *request = NULL;
  int port;
  KeAcquireSpinLock(&g_lock, &irql);
  port = portOf(file);
  if (!port || g_ports[port].pendingRead) {
    KeReleaseSpinLock(&g_lock, irql);
    return finish(irp, STATUS_INVALID_DEVICE_STATE, 0);
  }
  if (g_ports[port].queue) {
    request = g_ports[port].queue;
    g_ports[port].queue = request->next;
  } else {
    IoMarkIrpPending(irp);
    IoSetCancelRoutine(irp, cancelRead);
    g_ports[port].pendingRead = irp;
  }
  KeReleaseSpinLock(&g_lock, irql);
  if (!request) return STATUS_PENDING;
  completeRead(irp, request);
  return STATUS_SUCCESS;
}

static NTSTATUS busWrite(PIRP irp, PFILE_OBJECT file) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  ULONG size = stack->Parameters.Write.Length;
  blob *reply = newBlob(irp->AssociatedIrp.SystemBuffer, size);
  KIRQL irql;
  int port;
  if (!reply) return finish(irp, STATUS_NO_MEMORY, 0);
  KeAcquireSpinLock(&g_lock, &irql);
  port = portOf(file);
  if (port) append(&g_ports[port].replies, reply);
  KeReleaseSpinLock(&g_lock, irql);
  if (!port) {
    ExFreePoolWithTag(reply, TAG);
    return finish(irp, STATUS_INVALID_DEVICE_STATE, 0);
  }
  return finish(irp, STATUS_SUCCESS, size);
}

static NTSTATUS busControl(PIRP irp, PFILE_OBJECT file) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  UCHAR *buffer = (UCHAR *)irp->AssociatedIrp.SystemBuffer;
  ULONG in = stack->Parameters.DeviceIoControl.InputBufferLength;
  ULONG out = stack->Parameters.DeviceIoControl.OutputBufferLength;
  KIRQL irql;
  int i;
  switch (stack->Parameters.DeviceIoControl.IoControlCode) {
    case IOCTL_PORT_MAP:
      if (out < PORTS) return finish(irp, STATUS_BUFFER_TOO_SMALL, 0);
      KeAcquireSpinLock(&g_lock, &irql);
      for (i = 0; i < PORTS; ++i) buffer[i] = (g_ports[i].owner || g_ports[i].used) ? 1 : 0;
      KeReleaseSpinLock(&g_lock, irql);
      return finish(irp, STATUS_SUCCESS, PORTS);
    case IOCTL_PLUGIN: {
      UCHAR port;
      NTSTATUS status = STATUS_SUCCESS;
      if (in != PLUGIN_SIZE) return finish(irp, STATUS_INVALID_PARAMETER, 0);
      port = buffer[PLUGIN_SIZE - 1];
      KeAcquireSpinLock(&g_lock, &irql);
      if (port < 1 || port >= PORTS || g_ports[port].owner || g_ports[port].used || portOf(file)) {
        status = STATUS_DEVICE_BUSY;
      } else {
        g_ports[port].owner = file;
        freeAll(&g_ports[port].replies);
        if (g_pluginCount < PORTS) RtlCopyMemory(g_plugins + PLUGIN_SIZE * g_pluginCount++, buffer, PLUGIN_SIZE);
      }
      KeReleaseSpinLock(&g_lock, irql);
      return finish(irp, status, 0);
    }
  }
  return finish(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
}

static NTSTATUS controlControl(PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  UCHAR *buffer = (UCHAR *)irp->AssociatedIrp.SystemBuffer;
  ULONG in = stack->Parameters.DeviceIoControl.InputBufferLength;
  ULONG out = stack->Parameters.DeviceIoControl.OutputBufferLength;
  KIRQL irql;
  ULONG port = 0, index = 0, i;
  if (in >= 4) RtlCopyMemory(&port, buffer, 4);
  if (in >= 8) RtlCopyMemory(&index, buffer + 4, 4);
  switch (stack->Parameters.DeviceIoControl.IoControlCode) {
    case VKB_CTL_INJECT: {
      blob *request;
      PIRP read = NULL;
      if (in < 4 || port < 1 || port >= PORTS) return finish(irp, STATUS_INVALID_PARAMETER, 0);
      request = newBlob(buffer + 4, in - 4);
      if (!request) return finish(irp, STATUS_NO_MEMORY, 0);
      KeAcquireSpinLock(&g_lock, &irql);
      read = takeRead(port);
      if (!read) append(&g_ports[port].queue, request);
      KeReleaseSpinLock(&g_lock, irql);
      if (read) completeRead(read, request);
      return finish(irp, STATUS_SUCCESS, 0);
    }
    case VKB_CTL_REPLY: {
      blob *reply;
      NTSTATUS status = STATUS_NO_MORE_ENTRIES;
      ULONG n = 0;
      if (in < 8 || port >= PORTS) return finish(irp, STATUS_INVALID_PARAMETER, 0);
      KeAcquireSpinLock(&g_lock, &irql);
      for (reply = g_ports[port].replies, i = 0; reply && i < index; reply = reply->next, ++i) {
      }
      if (reply && reply->size > out) {
        status = STATUS_BUFFER_TOO_SMALL;
      } else if (reply) {
        RtlCopyMemory(buffer, reply->bytes, reply->size);
        n = reply->size;
        status = STATUS_SUCCESS;
      }
      KeReleaseSpinLock(&g_lock, irql);
      return finish(irp, status, n);
    }
    case VKB_CTL_PLUGINS: {
      ULONG n;
      KeAcquireSpinLock(&g_lock, &irql);
      n = g_pluginCount * PLUGIN_SIZE;
      if (n > out) n = out - out % PLUGIN_SIZE;
      RtlCopyMemory(buffer, g_plugins, n);
      KeReleaseSpinLock(&g_lock, irql);
      return finish(irp, STATUS_SUCCESS, n);
    }
    case VKB_CTL_SET_PORT:
      if (in < 8 || port < 1 || port >= PORTS) return finish(irp, STATUS_INVALID_PARAMETER, 0);
      KeAcquireSpinLock(&g_lock, &irql);
      g_ports[port].used = index ? 1 : 0;
      KeReleaseSpinLock(&g_lock, irql);
      return finish(irp, STATUS_SUCCESS, 0);
    case VKB_CTL_RESET:
      /* Forgets what earlier runs left: records, replies, marks. */
      KeAcquireSpinLock(&g_lock, &irql);
      g_pluginCount = 0;
      for (i = 0; i < PORTS; ++i) {
        g_ports[i].used = 0;
        if (!g_ports[i].owner) {
          freeAll(&g_ports[i].replies);
          freeAll(&g_ports[i].queue);
        }
      }
      KeReleaseSpinLock(&g_lock, irql);
      return finish(irp, STATUS_SUCCESS, 0);
  }
  return finish(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
}

/* The last handle of a file object went: its port is unplugged and a read
 * still pending is cancelled.  Nothing to do when it was done already. */
static NTSTATUS busCleanup(PIRP irp, PFILE_OBJECT file) {
  PIRP read = NULL;
  KIRQL irql;
  int port;
  KeAcquireSpinLock(&g_lock, &irql);
  port = portOf(file);
  if (port) {
    read = takeRead(port);
    g_ports[port].owner = NULL;
    freeAll(&g_ports[port].queue);
  }
  KeReleaseSpinLock(&g_lock, irql);
  if (read) finish(read, STATUS_CANCELLED, 0);
  return finish(irp, STATUS_SUCCESS, 0);
}

static NTSTATUS WINAPI dispatch(PDEVICE_OBJECT device, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  PFILE_OBJECT file = stack->FileObject;
  switch (stack->MajorFunction) {
    case IRP_MJ_CREATE:
      return finish(irp, STATUS_SUCCESS, 0);
    case IRP_MJ_CLEANUP:
    case IRP_MJ_CLOSE:
      /* Wine may send only the close: either one ends the handle's port. */
      if (device == g_bus) return busCleanup(irp, file);
      return finish(irp, STATUS_SUCCESS, 0);
    case IRP_MJ_READ:
      if (device == g_bus) return busRead(irp, file);
      break;
    case IRP_MJ_WRITE:
      if (device == g_bus) return busWrite(irp, file);
      break;
    case IRP_MJ_DEVICE_CONTROL:
      return device == g_bus ? busControl(irp, file) : controlControl(irp);
  }
  return finish(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
}

static void WINAPI unload(PDRIVER_OBJECT driver) {
  UNICODE_STRING name;
  int i;
  (void)driver;
  RtlInitUnicodeString(&name, VKB_BUS_LINK);
  IoDeleteSymbolicLink(&name);
  RtlInitUnicodeString(&name, VKB_CONTROL_LINK);
  IoDeleteSymbolicLink(&name);
  IoDeleteDevice(g_bus);
  IoDeleteDevice(g_control);
  for (i = 0; i < PORTS; ++i) {
    freeAll(&g_ports[i].queue);
    freeAll(&g_ports[i].replies);
  }
}

static NTSTATUS makeDevice(PDRIVER_OBJECT driver, const WCHAR *deviceName, const WCHAR *linkName,
                           PDEVICE_OBJECT *device) {
  UNICODE_STRING name, link;
  NTSTATUS status;
  RtlInitUnicodeString(&name, deviceName);
  RtlInitUnicodeString(&link, linkName);
  status = IoCreateDevice(driver, 0, &name, FILE_DEVICE_BUS_EXTENDER, 0, FALSE, device);
  if (!NT_SUCCESS(status)) return status;
  (*device)->Flags |= DO_BUFFERED_IO;
  (*device)->Flags &= ~DO_DEVICE_INITIALIZING;
  return IoCreateSymbolicLink(&link, &name);
}

NTSTATUS WINAPI DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registry) {
  NTSTATUS status;
  (void)registry;
  KeInitializeSpinLock(&g_lock);
  driver->MajorFunction[IRP_MJ_CREATE] = dispatch;
  driver->MajorFunction[IRP_MJ_CLOSE] = dispatch;
  driver->MajorFunction[IRP_MJ_CLEANUP] = dispatch;
  driver->MajorFunction[IRP_MJ_READ] = dispatch;
  driver->MajorFunction[IRP_MJ_WRITE] = dispatch;
  driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = dispatch;
  driver->DriverUnload = unload;
  status = makeDevice(driver, VKB_BUS_NAME, VKB_BUS_LINK, &g_bus);
  if (!NT_SUCCESS(status)) return status;
  return makeDevice(driver, VKB_CONTROL_NAME, VKB_CONTROL_LINK, &g_control);
}
