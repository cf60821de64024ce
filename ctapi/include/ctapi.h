/*
 * CTVOX32: the CT-API library of VOXA terminals attached as USB virtual COM
 * ports or USB network adapters. The published CT-API calls plus the vendor
 * extension CT_set_tcp_parms.
 */
#ifndef VOXA_CTAPI_H
#define VOXA_CTAPI_H

#include <stdint.h>

#if defined(_WIN32)
#define CT_API __stdcall
#define CT_EXPORT /* CTVOX32.def exports the names undecorated */
#else
#define CT_API
#define CT_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Standard CT-API results */
#define CT_OK       0
#define CT_ERR_INVALID -1
#define CT_ERR_CT      -8
#define CT_ERR_TRANS   -10
#define CT_ERR_MEMORY  -11
#define CT_ERR_HOST    -127

/* The 70-byte block of CT_set_tcp_parms; integers little-endian. */
#define CT_TCP_PARAMS_SIZE 70
#define CT_TCP_PARAMS_OFFSET_CTN 0
#define CT_TCP_PARAMS_OFFSET_ADDRESS 2   /* 22 bytes, NUL-terminated IPv4 text */
#define CT_TCP_PARAMS_OFFSET_PORT 24
#define CT_TCP_PARAMS_OFFSET_NAME1 26    /* 21 bytes: TCP user name */
#define CT_TCP_PARAMS_OFFSET_NAME2 47    /* 21 bytes: TCP password */
#define CT_TCP_PARAMS_OFFSET_FINAL 68

CT_EXPORT int8_t CT_API CT_init(uint16_t ctn, uint16_t pn);
CT_EXPORT int8_t CT_API CT_data(uint16_t ctn, uint8_t* dad, uint8_t* sad, uint16_t lenc,
                                const uint8_t* command, uint16_t* lenr, uint8_t* response);
CT_EXPORT int8_t CT_API CT_close(uint16_t ctn);
CT_EXPORT int8_t CT_API CT_set_tcp_parms(uint16_t ctn, const void* params);

#ifdef __cplusplus
}
#endif

#endif
