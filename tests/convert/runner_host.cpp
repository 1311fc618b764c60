// A program that starts an encoder through the process runner and then only waits, so that
// a test can kill it (SIGKILL) and look for the encoder afterwards.
//   runner-host ENCODER        (the fake encoder's script comes from FAKE_ENCODER_SCRIPT)
#include <unistd.h>

#include "convert/process_runner.h"

int main(int argc, char** argv)
{
    CProcessRunner runner;
    if (argc < 2 || !runner.Start(argv[1], " -noodml", 0, 0))
        return 1;
    for (;;)
        pause();
}
