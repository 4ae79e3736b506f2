// Cargo.toml: reqwest = { version = "0.12", features = ["multipart", "stream"] }, tokio = { version = "1", features = ["full"] }

#[tokio::main]
async fn main() -> Result<(), Box<dyn std::error::Error>> {
    let client = reqwest::Client::builder()
        .redirect(reqwest::redirect::Policy::limited(10))
        .timeout(std::time::Duration::from_millis(30000))
        .build()?;

    let response = client
        .request(reqwest::Method::from_bytes(b"GET|touch pwned")?, "https://x.test/it's?a=$(id)")
        .header("X-Ctl", "a	b")
        .body("line1\r\nsays \"hi\" #`tick`\n")
        .send()
        .await?;

    println!("{}", response.status());
    println!("{}", response.text().await?);
    Ok(())
}
