/*
 * Declares a(), whose definition in A.cpp depends on b().
 */
#pragma once
int a();
