// The list reader: picvu.lst, already open in `file`, into the table `pics`.
#include "picvu.h"

namespace picvu {

void readlist() {
    int r, i, end;

    // A missing list reads as one without entries.
    if (!file) {
        max = -1;
        return;
    }
    end = 0; // set once a read finds the end of the file
    for (r = 0; r < rows && !end;) {
        // The name field: always nine bytes, spaces stored as zeros. Past the
        // end of the file rd keeps the byte read last, as DOS leaves it.
        for (i = 0; i < 9; i++) {
            if (pc::fread(&rd, 1, 1, file) != 1) {
                if (i == 0) break; // nothing of this row: it is no row
                end = 1;
            }
            pics[r][i] = rd == ' ' ? 0 : rd;
        }
        if (i == 0) break;
        // The description up to and with the LF. A row holds 36 characters
        // and its zero; the rest of a longer line is skipped.
        while (rd != '\n' && !end) {
            if (pc::fread(&rd, 1, 1, file) != 1)
                end = 1;
            else if (i < cols - 1)
                pics[r][i++] = rd;
        }
        pics[r][i] = 0;
        r++;
        if (pics[r - 1][0] == '*') {
            r--; // the terminator is no entry
            break;
        }
    }
    pc::fclose(file);
    max = r - 1;
}

} // namespace picvu
