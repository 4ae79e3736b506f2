// Cargo.toml: reqwest = { version = "0.12", features = ["multipart", "stream"] }, tokio = { version = "1", features = ["full"] }

#[tokio::main]
async fn main() -> Result<(), Box<dyn std::error::Error>> {
    let client = reqwest::Client::builder()
        .redirect(reqwest::redirect::Policy::limited(10))
        .timeout(std::time::Duration::from_millis(30000))
        .build()?;
    let form = reqwest::multipart::Form::new()
        .text("title", "Report")
        .file("file", "/tmp/up/report.pdf").await?
        .text("note", "@/etc/passwd");

    let response = client
        .request(reqwest::Method::POST, "https://api.example.com/upload")
        .header("X-Trace", "1")
        .multipart(form)
        .send()
        .await?;

    println!("{}", response.status());
    println!("{}", response.text().await?);
    Ok(())
}
