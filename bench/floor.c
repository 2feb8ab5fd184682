/* The floor the worker is measured against: the least a line program on pipes can do.
 * It reads lines with the worker's bound (at most 65,535 bytes before the line feed;
 * a longer line ends the process, as it ends the worker) and answers each with one
 * fixed response line in one write. What it costs is the process and the pipes.
 *
 * The one argument, when given, is the length of the response line (line feed
 * included), so that the floor moves as many bytes through the pipe as the worker's
 * answers do; without it the line is as long as the worker's answer to a ping. */
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#define MAX_BUFFER 65536 /* one line and its line feed */
#define PING_RESPONSE_LENGTH 271

static char response[MAX_BUFFER];
static size_t response_length;

static void build_response(size_t length) {
    static const char head[] = "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":\"";
    static const char tail[] = "\"}\n";
    const size_t fixed = sizeof head - 1 + sizeof tail - 1;
    if (length < fixed) length = fixed;
    if (length > sizeof response) length = sizeof response;
    memcpy(response, head, sizeof head - 1);
    memset(response + sizeof head - 1, 'x', length - fixed);
    memcpy(response + length - (sizeof tail - 1), tail, sizeof tail - 1);
    response_length = length;
}

static int write_all(const char* bytes, size_t size) {
    while (size > 0) {
        ssize_t n = write(STDOUT_FILENO, bytes, size);
        if (n < 0) return -1;
        bytes += n;
        size -= (size_t)n;
    }
    return 0;
}

int main(int argc, char** argv) {
    static char buffer[MAX_BUFFER];
    size_t start = 0, end = 0;
    build_response(argc > 1 ? strtoul(argv[1], NULL, 10) : PING_RESPONSE_LENGTH);
    for (;;) {
        char* feed = memchr(buffer + start, '\n', end - start);
        if (feed != NULL) {
            start = (size_t)(feed - buffer) + 1;
            if (write_all(response, response_length) != 0) return 0;
            continue;
        }
        if (start > 0) {
            memmove(buffer, buffer + start, end - start);
            end -= start;
            start = 0;
        }
        if (end == MAX_BUFFER) return 0; /* a line over the bound */
        ssize_t n = read(STDIN_FILENO, buffer + end, MAX_BUFFER - end);
        if (n <= 0) {
            /* A last line without its line feed is answered too. */
            if (end > start) write_all(response, response_length);
            return 0;
        }
        end += (size_t)n;
    }
}
