// Runs the generated Java samples of many folders in one JVM, one after another: each folder's
// class (MainN, named by its MainN.java) runs, and the folder gets out.txt and status (0 or 1).
// Usage: java -cp CLASSES RunSamples FOLDER...

import java.io.File;
import java.io.FileOutputStream;
import java.io.PrintStream;
import java.lang.reflect.InvocationTargetException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;

public class RunSamples {
    public static void main(String[] folders) throws Exception {
        PrintStream out = System.out, err = System.err;
        for (String folder : folders) {
            String[] sources = new File(folder).list((dir, name) -> name.matches("Main[0-9]+\\.java"));
            int status = 0;
            try (PrintStream log = new PrintStream(new FileOutputStream(folder + "/out.txt"), true, StandardCharsets.UTF_8)) {
                System.setOut(log);
                System.setErr(log);
                try {
                    String name = sources[0].substring(0, sources[0].length() - 5);
                    Class.forName(name).getMethod("main", String[].class).invoke(null, (Object) new String[0]);
                } catch (InvocationTargetException e) {
                    e.getCause().printStackTrace(log);
                    status = 1;
                } catch (Throwable e) {
                    e.printStackTrace(log);
                    status = 1;
                }
            }
            System.setOut(out);
            System.setErr(err);
            Files.writeString(Path.of(folder, "status"), Integer.toString(status));
        }
        System.exit(0);  // the samples' clients keep threads
    }
}
