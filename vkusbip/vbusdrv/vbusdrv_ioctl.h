/* The bus stand-in's test control: a second device beside the bus through
 * which a test plays the USB side.  Shared by the driver (C) and its client.
 * Codes: device type 0x22, functions 0x800 up, buffered, any access. */
#pragma once

#define VKB_CONTROL_NAME L"\\Device\\VkVbusControl"
#define VKB_CONTROL_LINK L"\\DosDevices\\VkVbusControl"
#define VKB_CONTROL_PATH L"\\\\.\\VkVbusControl"
#define VKB_BUS_NAME L"\\Device\\VkVbus"
/* What SetupAPI gives as the interface's path, without the \\?\ start. */
#define VKB_BUS_LINK L"\\??\\root#vkvbus#0000#{d35f7840-6a0c-11d2-b841-00c04fad5171}"

#define VKB_CTL(n) ((0x22u << 16) | ((0x800u + (n)) << 2))
/* in: u32 port, then the request's bytes: completes the port's pending read
 * or queues the request for the next one. */
#define VKB_CTL_INJECT VKB_CTL(0)
/* in: u32 port, u32 index; out: that reply's bytes (the count returned);
 * STATUS_NO_MORE_ENTRIES past the last. */
#define VKB_CTL_REPLY VKB_CTL(1)
/* out: the plug-in records received, 16 bytes each. */
#define VKB_CTL_PLUGINS VKB_CTL(2)
/* in: u32 port, u32 used. */
#define VKB_CTL_SET_PORT VKB_CTL(3)
/* Forgets the plug-in records, replies, queues and marks of free ports. */
#define VKB_CTL_RESET VKB_CTL(4)
