#include "platform/application.h"

int main(int argc, char** argv) {
    PostletApplication app(argc, argv);
    return 0;
}
