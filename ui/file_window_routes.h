#pragma once
// The routes of the windows that act on song files: the tag editor (ADVA),
// renaming (RENB, installed as the application's rename window), the
// question before a file goes to the Trash (the application's delete
// window) and the iTunes playlist chooser (ITUN).

class CMainWindow;
class CWindowRoutes;

void InstallFileWindowRoutes(CMainWindow& window, CWindowRoutes& routes);
