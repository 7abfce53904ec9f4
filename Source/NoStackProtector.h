// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Marks a function of the per-block audio path that the hardened build's
// stack protector leaves alone.
//
// The product is built with -fstack-protector-strong, which gives every
// function with an array (or any local whose address is taken) on its stack
// a canary: a guard word written on entry and checked on return. The
// functions marked with this run once or twice per block, and their stack
// arrays are fixed-size scratch whose every index is bounded by a constant
// of the function (a run length, a lane count); nothing of the host's
// reaches them as a length. A canary there guards nothing that can overflow
// and costs its store, load and branch on every block, which shows at
// blocks of 16 samples. Everything else, the wrappers' state handling and
// the editor included, keeps the protector.
#if defined(__has_attribute)
    #if __has_attribute(no_stack_protector)
        #define MORVANE_NO_STACK_PROTECTOR __attribute__ ((no_stack_protector))
    #endif
#endif
#ifndef MORVANE_NO_STACK_PROTECTOR
    #define MORVANE_NO_STACK_PROTECTOR
#endif
