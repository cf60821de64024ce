// The contract with the terminal's kernel driver: the I/O control requests
// and the sizes of their buffers, the device interface classes the driver and
// the system publish, and the USB / DFU 1.1 values that travel with them. The
// device library asks by it, the Linux USB mapping and the simulated terminal
// answer by it, and the Windows bus hands its requests on unchanged.
#pragma once

#include <cstddef>
#include <cstdint>

/* Device type 0x31 (smart card), any access; function number and method as noted. */
#define IOCTL_DFU_BUS_RESET                  0x00312448u /* 0x912 buffered */
#define IOCTL_DFU_DETACH                     0x00312450u /* 0x914 buffered */
#define IOCTL_DFU_GET_DEVICE_DESCRIPTOR      0x00312456u /* 0x915 out direct */
#define IOCTL_DFU_GET_FUNCTIONAL_DESCRIPTOR  0x0031245Au /* 0x916 out direct */
#define IOCTL_DFU_GETSTATUS                  0x0031245Eu /* 0x917 out direct */
#define IOCTL_DFU_CLRSTATUS                  0x00312461u /* 0x918 in direct */
#define IOCTL_DFU_ABORT                      0x00312465u /* 0x919 in direct: DFU_ABORT, no data */
#define IOCTL_DFU_TRANSFER                   0x0031246Du /* 0x91B in direct */
#define IOCTL_DFU_GETSTATE                   0x00312472u /* 0x91C out direct */
#define IOCTL_DFU_TRANSFER_EX                0x00312479u /* 0x91E in direct */
#define IOCTL_DFU_REGISTER_REMOVAL_EVENT     0x00312810u /* 0xA04 buffered */
#define IOCTL_DFU_GET_STRING_DESCRIPTOR      0x0031281Au /* 0xA06 out direct */
#define IOCTL_DFU_GET_INFO                   0x0031281Eu /* 0xA07 out direct */

/* Buffers of the requests. Reads of fixed size ask for exactly this many bytes. */
namespace platform::driver {
inline constexpr std::uint32_t kStateSize = 1;               // GETSTATE: bState
inline constexpr std::uint32_t kStatusSize = 6;              // GETSTATUS: bStatus, bwPollTimeout (3, LE), bState, iString
inline constexpr std::uint32_t kDeviceDescriptorSize = 18;   // GET_DEVICE_DESCRIPTOR: the USB device descriptor
inline constexpr std::uint32_t kFunctionalDescriptorSize = 9;  // GET_FUNCTIONAL_DESCRIPTOR: the DFU functional descriptor
inline constexpr std::uint32_t kInfoSize = 9;                // GET_INFO: the driver's information block
inline constexpr std::size_t kInfoTransferVariant = 4;       //   its byte that names the transfer request (2 or more: _EX)
inline constexpr std::uint32_t kStringDescriptorSize = 255;  // GET_STRING_DESCRIPTOR: input 1 byte, the index
inline constexpr std::uint32_t kDetachInputSize = 2;         // DETACH: wTimeout, little-endian
inline constexpr std::uint32_t kDetachReplySize = 2;         //   reply: the terminal's status word SW1 SW2
inline constexpr std::uint32_t kRemovalEventSize = 4;        // REGISTER_REMOVAL_EVENT: the event's handle value
}  // namespace platform::driver

#define VOXA_USB_VENDOR_ID 0x0780u
#define VOXA_DFU_PRODUCT_ID 0xDF55u /* matched on its upper 12 bits */

/* DFU 1.1 bmAttributes bits */
#define DFU_ATTR_CAN_DNLOAD          0x01u
#define DFU_ATTR_CAN_UPLOAD          0x02u
#define DFU_ATTR_MANIFEST_TOLERANT   0x04u
#define DFU_ATTR_WILL_DETACH         0x08u

/* DFU 1.1 device states */
#define DFU_STATE_APP_IDLE              0
#define DFU_STATE_APP_DETACH            1
#define DFU_STATE_DFU_IDLE              2
#define DFU_STATE_DNLOAD_SYNC           3
#define DFU_STATE_DNBUSY                4
#define DFU_STATE_DNLOAD_IDLE           5
#define DFU_STATE_MANIFEST_SYNC         6
#define DFU_STATE_MANIFEST              7
#define DFU_STATE_MANIFEST_WAIT_RESET   8
#define DFU_STATE_UPLOAD_IDLE           9
#define DFU_STATE_ERROR                 10

/* DFU 1.1 bStatus values */
#define DFU_STATUS_OK               0x00
#define DFU_STATUS_ERR_TARGET       0x01
#define DFU_STATUS_ERR_FILE         0x02
#define DFU_STATUS_ERR_WRITE        0x03
#define DFU_STATUS_ERR_ERASE        0x04
#define DFU_STATUS_ERR_CHECK_ERASED 0x05
#define DFU_STATUS_ERR_PROG         0x06
#define DFU_STATUS_ERR_VERIFY       0x07
#define DFU_STATUS_ERR_ADDRESS      0x08
#define DFU_STATUS_ERR_NOTDONE      0x09
#define DFU_STATUS_ERR_FIRMWARE     0x0A
#define DFU_STATUS_ERR_VENDOR       0x0B
#define DFU_STATUS_ERR_USBR         0x0C
#define DFU_STATUS_ERR_POR          0x0D
#define DFU_STATUS_ERR_UNKNOWN      0x0E
#define DFU_STATUS_ERR_STALLEDPKT   0x0F

/* Device interface classes and the network adapter setup class, as GUID texts. */
#define VOXA_GUID_VENDOR_DRIVER      "{6A2711CE-E03C-4502-B5C7-8068A758E64F}"
#define VOXA_GUID_SMARTCARD_READER   "{50DD5230-BA8A-11D1-BF5D-0000F805F530}"
#define VOXA_GUID_USB_DEVICE         "{A5DCBF10-6530-11D2-901F-00C04FB951ED}"
#define VOXA_GUID_NET_ADAPTER_CLASS  "{4D36E972-E325-11CE-BFC1-08002BE10318}"

/* CT-API terminal number of the network-attached terminal and its TCP port. */
#define VOXA_CTAPI_NETWORK_CTN 0x4600u
#define VOXA_CTAPI_TCP_PORT    9700u
