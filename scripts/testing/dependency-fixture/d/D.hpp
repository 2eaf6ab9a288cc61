/*
 * Declares d(), whose value main returns as the exit status.
 */
#pragma once
int d();
