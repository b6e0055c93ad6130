#include <iostream>

#include "tools/lnkscan/run.h"

int main(int argc, char** argv)
{
    return RunLnkscan(argc, argv, std::cout, std::cerr);
}
