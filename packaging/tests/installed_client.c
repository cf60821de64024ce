/* A program of someone else's, built against the installed headers and
 * libraries only (pkg-config voxa-pxtdfuupgrade voxa-ctvox32): lists the
 * terminals VOXA_DEVICE_BUS offers and checks one CT-API answer.
 *   installed_client DEVICE-ID   exit 0 when DEVICE-ID is listed */
#include <PXTDFUUpgrade.h>
#include <ctapi.h>
#include <stdio.h>
#include <strings.h>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  char names[4096], ids[4096];
  uint32_t namesSize = sizeof names, idsSize = sizeof ids;
  uint32_t result = ListVOXADevices(names, &namesSize, ids, &idsSize);
  if (result != 0) {
    fprintf(stderr, "installed_client: ListVOXADevices gave 0x%08X\n", (unsigned)result);
    return 1;
  }
  /* Closing a terminal that was never opened is refused. */
  if (CT_close(77) != CT_ERR_INVALID) {
    fputs("installed_client: CT_close of an unopened terminal was not refused\n", stderr);
    return 1;
  }
  /* Both lists are NUL-terminated texts one after the other. */
  for (uint32_t at = 0; at < idsSize && ids[at] != '\0';) {
    const char* id = ids + at;
    printf("%s\n", id);
    if (strcasecmp(id, argv[1]) == 0) return 0;
    while (at < idsSize && ids[at] != '\0') ++at;
    ++at;
  }
  fprintf(stderr, "installed_client: %s is not listed\n", argv[1]);
  return 1;
}
