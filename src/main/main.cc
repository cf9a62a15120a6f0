/*
 * Program entry point; returns the exit status of quorl::run unchanged.
 */
#include "main/app.h"

int main(int argc, char** argv) {
  return quorl::run(argc, argv);
}
