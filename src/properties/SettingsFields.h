#pragma once
// Not written yet.
