list(APPEND TEST_LINK harlum_shell_logic)
