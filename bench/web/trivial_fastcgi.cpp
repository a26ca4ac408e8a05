// The baseline of the FastCGI benchmark: a responder that answers every request with a fixed page
// and does nothing else, through the same library calls as the web program's own loop.
#include <fcgiapp.h>

#include <cstring>

int main() {
  static const char kPage[] =
      "Status: 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
      "<!DOCTYPE html><html><head><title>Time clock</title></head><body><p>Fixed page</p>"
      "</body></html>\n";
  if (FCGX_Init() != 0) return 1;
  FCGX_Request request;
  if (FCGX_InitRequest(&request, 0, 0) != 0) return 1;
  while (FCGX_Accept_r(&request) >= 0) {
    FCGX_PutStr(kPage, static_cast<int>(std::strlen(kPage)), request.out);
    FCGX_Finish_r(&request);
  }
  FCGX_Free(&request, 1);
  return 0;
}
